# The .deb: runtime dependencies with the versions dpkg-shlibdeps works out from the binary, the
# copyright file and the changelog where Debian looks for them, a stripped binary.
set(VELLUMOR_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vellumor-audio-capture)
set(VELLUMOR_CHANGELOG ${PROJECT_BINARY_DIR}/generated/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${VELLUMOR_CHANGELOG}
  COMMAND ${VELLUMOR_GZIP} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog > ${VELLUMOR_CHANGELOG}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog
  VERBATIM)
add_custom_target(vellumor_changelog ALL DEPENDS ${VELLUMOR_CHANGELOG})
install(FILES debian/copyright ${VELLUMOR_CHANGELOG} DESTINATION ${VELLUMOR_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellumor-audio-capture)
set(CPACK_PACKAGE_VENDOR "Vellumor")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "captures microphone and system audio as one stereo PCM stream")
# One quoted argument; its line breaks become the control file's description lines.
set(CPACK_PACKAGE_DESCRIPTION
    "A command-line helper that a desktop application starts while a visit is
transcribed. It captures the microphone and the system audio of a PulseAudio
server (PulseAudio, or PipeWire's PulseAudio service), mixes them into one
stereo stream (left: system audio; right: microphone, muted while the system
side carries speech) and writes it to standard output as 16-bit PCM at
16000 Hz. Short control lines on standard error report its state; one-shot
modes probe the microphone and system-audio permissions and check that the
system audio carries sound.")
set(CPACK_PACKAGE_CONTACT "Vellumor <support@vellumor.com>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Any server that speaks the PulseAudio protocol will do.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio")
set(CPACK_STRIP_FILES ON)
include(CPack)
