/*
 * Checks that the built tool carries the generated property list unchanged in its own section, and
 * that the entitlements file grants audio input. The first test dumps the section to a temporary
 * file, compares it whole with the generated list, then looks up single keys in the dump. Both
 * tests use the same plain text search, not an XML parser.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "packaging/identifiers.h"

namespace {

std::string readFile(const std::string& path) {
  std::stringstream contents;
  contents << std::ifstream(path, std::ios::binary).rdbuf();
  return contents.str();
}

// The value that follows <key>key</key> in a property list, or "" when there is none.
std::string valueOf(const std::string& plist, const std::string& key) {
  const std::string keyText = "<key>" + key + "</key>";
  const auto keyAt = plist.find(keyText);
  if (keyAt == std::string::npos) return "";
  const auto open = plist.find('>', keyAt + keyText.size());
  const auto close = plist.find('<', open);
  // The text from the end of the key up to the first '>' holds the value's whole opening tag, such
  // as <string>. A boolean has no text to return, so its tag decides.
  const auto tag = plist.substr(keyAt + keyText.size(), open - keyAt - keyText.size() + 1);
  if (tag.find("<true/>") != std::string::npos) return "true";
  return plist.substr(open + 1, close - open - 1);
}

TEST(EmbeddedInfoPlistTest, TheExecutableCarriesTheGeneratedPropertyListByteForByte) {
  const std::string dumped = ::testing::TempDir() + "embedded-info.plist";
  // The rewritten copy goes to /dev/null; only the dumped section is kept.
  const std::string command = std::string("objcopy --dump-section ") + VELLUMOR_INFO_PLIST_SECTION +
                              "=" + dumped + " " + VELLUMOR_TOOL + " /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string embedded = readFile(dumped);
  EXPECT_EQ(embedded, readFile(VELLUMOR_INFO_PLIST));

  const std::string prefix = vellumor::kIdentifierPrefix;
  const std::pair<const char*, std::string> expected[] = {
      {"CFBundleIdentifier", prefix + ".morva.audio-capture"},
      {"CFBundleName", "Vellumor Audio Capture"},
      {"CFBundleVersion", "1"},
      {"CFBundleShortVersionString", "1.0"},
      {"NSMicrophoneUsageDescription",
       "Vellumor needs to record your microphone to transcribe your visit."},
      {"NSAudioCaptureUsageDescription",
       "Vellumor needs to capture system audio to transcribe your visit."},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(valueOf(embedded, key), value) << key;
}

// A missing key gives "" and <false/> gives only the text after it, so neither passes.
TEST(EmbeddedInfoPlistTest, EntitlementsAllowAudioInput) {
  EXPECT_EQ(valueOf(readFile(VELLUMOR_ENTITLEMENTS), "com.apple.security.device.audio-input"),
            "true");
}

}  // namespace
