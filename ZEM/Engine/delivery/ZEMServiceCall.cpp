#include "ZEM/Engine/delivery/ZEMServiceCall.h"

#include "common/CZEMWebServiceCall.h"

ZEMServiceCall ZEMDefaultServiceCall() {
    return [](const std::string& operation, const std::string& parameterXml, std::string& result,
              std::string& errorText) {
        CZEMWebServiceCall call;
        int32_t code = call.Call(operation, parameterXml, result);
        if (code != CZEMWebServiceCall::kSuccess) {
            errorText = call.GetErrorText();
        }
        return code;
    };
}
