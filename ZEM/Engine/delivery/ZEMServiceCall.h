#pragma once

#include <cstdint>
#include <functional>
#include <string>

// One SOAP call to the management server: operation and parameter XML in; a CZEMWebServiceCall result code
// (0 success ... 4 other failure) out, with the operation's result text or the error text. Tests give their
// own in place of the real call.
using ZEMServiceCall = std::function<int32_t(const std::string& operation, const std::string& parameterXml,
                                             std::string& result, std::string& errorText)>;

// A fresh CZEMWebServiceCall with the stored proxy settings for every call. While a call runs, the
// auto-proxy script's fetch included, `stopped` is asked at least once a second: true cancels it.
ZEMServiceCall ZEMDefaultServiceCall(std::function<bool()> stopped = nullptr);
