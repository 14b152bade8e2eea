/*
 * Turns the client library's callback-style lookups into one answer each. A heap-allocated Request
 * travels as the userdata: onInfo collects converted items in it and answers at the end of the
 * list, then onOperationState frees it. When the operation is cancelled first, the Request is
 * freed unanswered.
 */
#include "platform/linux/pulse_queries.h"

#include <utility>

namespace vellumor::platform::pulse {

namespace {

// What sinks and sources report alike.
template <class Info>
DeviceInfo commonPart(const Info& info) {
  DeviceInfo device;
  device.name = info.name ? info.name : "";
  device.index = info.index;
  device.rate = info.sample_spec.rate;
  device.channels = info.sample_spec.channels;
  return device;
}

DeviceInfo fromSink(const pa_sink_info& info) {
  DeviceInfo device = commonPart(info);
  device.monitorSourceName = info.monitor_source_name ? info.monitor_source_name : "";
  return device;
}

DeviceInfo fromSource(const pa_source_info& info) {
  DeviceInfo device = commonPart(info);
  device.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
  return device;
}

// Collects the items of one question. Lives until its operation is over (answered or cancelled).
struct Request {
  std::vector<DeviceInfo> found;
  DeviceListAnswer done;

  void finish() {
    // Emptying `done` before the call makes a repeated finish() do nothing.
    if (!done) return;
    auto answer = std::exchange(done, nullptr);
    answer(std::move(found));
  }
};

template <class Info, DeviceInfo (*convert)(const Info&)>
void onInfo(pa_context*, const Info* info, int endOfList, void* userdata) {
  auto* request = static_cast<Request*>(userdata);
  // A known name brings two calls: 0 with the item, then a positive value without one. An error
  // brings a negative value, so `found` stays empty and the answer is nullopt.
  if (endOfList == 0 && info) {
    request->found.push_back(convert(*info));
  } else {
    request->finish();  // end of the list, or the server refused (an unknown name)
  }
}

void onOperationState(pa_operation* operation, void* userdata) {
  if (pa_operation_get_state(operation) != PA_OPERATION_RUNNING) {
    delete static_cast<Request*>(userdata);
  }
}

void track(pa_operation* operation, Request* request) {
  // Without an operation no callback will ever run, so the Request is answered and freed here.
  if (!operation) {
    request->finish();
    delete request;
    return;
  }
  pa_operation_set_state_callback(operation, onOperationState, request);
  // Drops only our reference: the context keeps the operation until it ends, so the state callback
  // still comes.
  pa_operation_unref(operation);
}

DeviceListAnswer firstOf(DeviceAnswer answer) {
  return [answer = std::move(answer)](std::vector<DeviceInfo> devices) {
    answer(devices.empty() ? std::nullopt : std::optional<DeviceInfo>(std::move(devices.front())));
  };
}

}  // namespace

void querySink(PulseConnection& connection, const std::string& name, DeviceAnswer answer) {
  if (name.empty()) return answer(std::nullopt);
  auto* request = new Request{{}, firstOf(std::move(answer))};
  track(pa_context_get_sink_info_by_name(connection.context(), name.c_str(),
                                         onInfo<pa_sink_info, fromSink>, request),
        request);
}

void querySource(PulseConnection& connection, const std::string& name, DeviceAnswer answer) {
  if (name.empty()) return answer(std::nullopt);
  auto* request = new Request{{}, firstOf(std::move(answer))};
  track(pa_context_get_source_info_by_name(connection.context(), name.c_str(),
                                           onInfo<pa_source_info, fromSource>, request),
        request);
}

}  // namespace vellumor::platform::pulse
