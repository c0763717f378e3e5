#include "common/SWRegistryHelpers.h"

#include <algorithm>
#include <utility>

SWRegistryHelpers::SWRegistryHelpers(std::string storePath) : mStore(std::move(storePath)) {}

bool SWRegistryHelpers::mblnReadRegistryString(const std::string& name, std::string& text) const {
    return mStore.ReadString(name, text);
}

bool SWRegistryHelpers::mblnReadRegistryString(const std::string& name, std::string& text,
                                               size_t maxLength) const {
    return mStore.ReadString(name, text, maxLength);
}

bool SWRegistryHelpers::mblnReadRegistryDWORD(const std::string& name, uint32_t& number) const {
    return mStore.ReadNumber(name, number);
}

std::optional<uint32_t> SWRegistryHelpers::mReadBoundedDWORD(const std::string& name, uint32_t minimum,
                                                             uint32_t maximum) const {
    uint32_t number = 0;
    if (!mStore.ReadNumber(name, number) || number < minimum) {
        return std::nullopt;
    }
    return std::min(number, maximum);
}

bool SWRegistryHelpers::mblnWriteRegistryString(const std::string& name, const std::string& text) {
    return mStore.WriteString(name, text, SWSettingsStore::ValueType::String);
}

bool SWRegistryHelpers::mblnWriteRegistryDWORD(const std::string& name, uint32_t number) {
    return mStore.WriteNumber(name, number);
}

bool SWRegistryHelpers::mblnWriteRegistryDefaultDWORD(const std::string& name, uint32_t& number) {
    return mStore.WriteDefaultNumber(name, number);
}
