/*
 * Builds the default service call: each invocation makes a new CZEMWebServiceCall, attaches the
 * stop check when one was given, runs the operation and fills the error text only on a non-success
 * code.
 */
#include "ZEM/Engine/delivery/ZEMServiceCall.h"

#include "common/CZEMWebServiceCall.h"

ZEMServiceCall ZEMDefaultServiceCall(std::function<bool()> stopped) {
    return [stopped = std::move(stopped)](const std::string& operation, const std::string& parameterXml,
                                          std::string& result, std::string& errorText) {
        CZEMWebServiceCall call;
        if (stopped) {
            call.SetCancelCheck(stopped);
        }
        int32_t code = call.Call(operation, parameterXml, result);
        if (code != CZEMWebServiceCall::kSuccess) {
            errorText = call.GetErrorText();
        }
        return code;
    };
}
