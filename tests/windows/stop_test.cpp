// Ctrl-C, Ctrl-Break and a closed console come to a Windows console program
// as console control events, on a thread of their own.  A run stopped so
// removes its temporary output, and one stopped inside a sequence of
// renames finishes the sequence first.  The stopped run is a child of this
// test on the same console; it sends the console its Ctrl-C itself, since
// wine hands an event sent by another process to no one but the sender.
#include "internal.h"
#include "platform/rewrite.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int never_stopped = 3;

void touch(const std::string& name, const char* bytes = "")
{
    std::ofstream out(name, std::ios::binary);
    out << bytes;
}

// The stopped run.  `how` is "output" (a temporary output waiting to be
// finished), "renames" (a stop that comes inside a sequence of renames) or
// "taken" (a rewrite's copy whose name another file took meanwhile).
int stopped_run(const std::string& how, const std::string& directory)
{
    fs::current_path(directory);
    // The operator's Ctrl-C reaches this run, which the test ignores.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    if (how == "taken") {
        touch("pic.gif", "the GIF");
        platform::rewrite rewrite("gc1.");
        if (rewrite.open("PIC.GIF") || rewrite.create_copy()) return never_stopped;
        // The copy goes elsewhere and another file takes its name.
        if (!::MoveFileExW(L"gc1.0", L"moved.0", 0)) return never_stopped;
        touch("gc1.0", "another run's");
        ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        std::this_thread::sleep_for(30s);
        return never_stopped;
    }
    touch("gc1.0", "half a GIF");
    platform::remove_if_interrupted(platform::place{"", "gc1.0"});
    if (how == "output") {
        ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    } else {
        platform::interruptions_held renames;
        std::thread operator_keys([] {
            std::this_thread::sleep_for(100ms);
            ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        });
        operator_keys.detach();
        std::this_thread::sleep_for(500ms);
        // The swap completed: the output is the GIF now, to be kept.
        fs::rename("gc1.0", "pic.gif");
        platform::remove_if_interrupted(std::nullopt);
    }
    std::this_thread::sleep_for(30s);
    return never_stopped;
}

struct outcome {
    DWORD status = 0;
    bool ended = false;
};

outcome stop_a_run(const std::string& how, const fs::path& directory)
{
    outcome result;
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --stopped-run " +
                           std::wstring(how.begin(), how.end()) + L" \"" + directory.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &child)) {
        ADD_FAILURE() << "cannot start the run: " << ::GetLastError();
        return result;
    }
    result.ended = ::WaitForSingleObject(child.hProcess, 15000) == WAIT_OBJECT_0;
    ::GetExitCodeProcess(child.hProcess, &result.status);
    if (!result.ended) ::TerminateProcess(child.hProcess, 1);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    return result;
}

class stops : public ::testing::Test {
protected:
    stops()
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("kit-" + std::to_string(::GetCurrentProcessId()) + "-" + test->name());
        fs::remove_all(dir_);
        fs::create_directory(dir_);
    }
    ~stops() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path dir_;
};

}  // namespace

TEST_F(stops, a_stopped_run_removes_its_temporary_output)
{
    outcome stopped = stop_a_run("output", dir_);
    // Ended by the event: with STATUS_CONTROL_C_EXIT on Windows, 0 under wine.
    EXPECT_TRUE(stopped.ended);
    EXPECT_NE(stopped.status, static_cast<DWORD>(never_stopped));
    EXPECT_FALSE(fs::exists(dir_ / "gc1.0"));
}

TEST_F(stops, a_run_stopped_between_its_renames_finishes_them_first)
{
    outcome stopped = stop_a_run("renames", dir_);
    EXPECT_TRUE(stopped.ended);
    EXPECT_NE(stopped.status, static_cast<DWORD>(never_stopped));
    // Removed before the rename, the output would not be the GIF now.
    EXPECT_FALSE(fs::exists(dir_ / "gc1.0"));
    EXPECT_TRUE(fs::exists(dir_ / "pic.gif"));
}

TEST_F(stops, a_stop_leaves_a_name_that_no_longer_holds_the_copy)
{
    outcome stopped = stop_a_run("taken", dir_);
    EXPECT_TRUE(stopped.ended);
    EXPECT_NE(stopped.status, static_cast<DWORD>(never_stopped));
    std::ifstream taken(dir_ / "gc1.0", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "another run's");
    std::ifstream gif(dir_ / "pic.gif", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(gif), {}), "the GIF");
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--stopped-run") return stopped_run(argv[2], argv[3]);
    // The test itself is not stopped by the event it sends.
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
