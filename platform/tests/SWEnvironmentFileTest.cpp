#include "platform/SWEnvironmentFile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/tests/TempFolder.h"

TEST(SWEnvironmentFile, OnlyProxyVariablesArePassedOn) {
    TempFolder folder;
    std::string path = folder / "environment";
    std::ofstream(path) << "# proxy of the site\n"
                           "PATH=\"/usr/local/bin:/usr/bin\"\n"
                           "\n"
                           "  http_proxy = \"http://proxy.example.test:3128/\"\n"
                           "export HTTPS_PROXY='http://proxy.example.test:3129'\n"
                           "no_proxy=localhost,.corp.example.test\n"
                           "NO_PROXY=\"unbalanced\n"
                           "no equals sign\n"
                           "http_proxy=http://later.example.test:8080\n"
                           "LD_PRELOAD=/tmp/x.so\n";
    EXPECT_EQ(SWReadProxyEnvironment(path),
              (std::vector<std::string>{"HTTPS_PROXY=http://proxy.example.test:3129",
                                        "no_proxy=localhost,.corp.example.test", "NO_PROXY=\"unbalanced",
                                        "http_proxy=http://later.example.test:8080"}));
    EXPECT_TRUE(SWReadProxyEnvironment(folder / "missing").empty());
}
