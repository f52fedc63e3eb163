// A scratch drive C: for the tests that touch files: a fresh host folder per test.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/win16/win16.h"

class ScratchDrive : public ::testing::Test {
protected:
    std::filesystem::path root;
    void SetUp() override
    {
        root = std::filesystem::temp_directory_path() /
               ("kvaux_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed can leave its folder behind, and a later process may get the same
        // id.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "KESTROVA");
        // The drive must be mapped before it can be made current; 3 is C.
        ASSERT_EQ(KVDOS_MAP_DRIVE('C', root.c_str()), 1);
        ASSERT_EQ(KVDOS_SETDRIVE(3), 1);
        ASSERT_EQ(KVDOS_CHDIR("C:\\"), 1);
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    void write_bytes(const std::string &relative, const std::string &bytes)
    {
        std::ofstream(root / relative, std::ios::binary) << bytes;
    }
    std::string read_bytes(const std::string &relative)
    {
        std::ifstream in(root / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};
