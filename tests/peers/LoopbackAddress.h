#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

// A loopback address of the running test's own (127.0.0.0/8 is all loopback), so that fake devices on fixed
// ports never meet those of another test: one beside it in this run (its name differs) or the same test in a
// run of another build or clone at the same time (its process differs).
inline std::string LoopbackAddressOfTest() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = (info ? std::string(info->test_suite_name()) + "." + info->name() : "none") +
                             "/" + std::to_string(getpid());
    uint32_t hash = 2166136261u;
    for (unsigned char c : name) {
        hash = (hash ^ c) * 16777619u;
    }
    return "127." + std::to_string(100 + hash % 100) + "." + std::to_string((hash >> 8) & 0xFF) + "." +
           std::to_string(1 + (hash >> 16) % 250);
}
