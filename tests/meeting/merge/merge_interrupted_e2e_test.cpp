// SIGTERM and SIGINT end a merge at once. Whenever that happens, the output's name still holds
// the earlier merged file, whole, and the next merge clears what the killed one left.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>

#include "support/child_process.h"
#include "support/media_probe.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace vexa::meeting {
namespace {

namespace fs = std::filesystem;
using namespace vexa::testing;

const std::string earlier = "la reunión de antes";

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

class MergeInterrupted : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder());
        fs::create_directories(output().parent_path());
        // PCM parts must be encoded anew: a quarter of an hour keeps the merge busy for seconds.
        for (const auto& [name, seconds] : {std::pair{"parte-0001.m4a", 900}, {"parte-0002.m4a", 1}}) {
            const auto command = "ffmpeg -v error -y -f lavfi -i 'sine=f=300:r=16000:d=" +
                                 std::to_string(seconds) + "' -c:a pcm_s16le -f mov " +
                                 shellQuoted(folder() / name) + " 2>&1";
            ASSERT_EQ(commandOutput(command), "") << command;
        }
        std::ofstream(output(), std::ios::binary) << earlier;
    }

    fs::path folder() const { return dir.path() / "reunion"; }
    fs::path output() const { return dir.path() / "salidas" / "salida.m4a"; }

    // The merge has begun writing: something new is beside the output, or the output changed.
    bool writing() const {
        return namesIn(output().parent_path()) != std::set<std::string>{"salida.m4a"} ||
               contents(output()) != earlier;
    }

    TempDir dir;
};

TEST_F(MergeInterrupted, KeepsTheEarlierOutputWhole) {
    for (const int signo : {SIGTERM, SIGINT}) {
        ChildProcess merging(VEXA_MEETING_BINARY,
                             {{"merge", folder().string(), output().string()}, {}});
        ASSERT_TRUE(eventually([&] { return writing(); }, std::chrono::seconds(20)));
        merging.signal(signo);
        const auto status = merging.wait();
        ASSERT_FALSE(status.exited) << "the merge ended before the signal came";
        EXPECT_EQ(status.signal, signo);
        EXPECT_EQ(contents(output()), earlier) << strsignal(signo);
    }

    ChildProcess merging(VEXA_MEETING_BINARY, {{"merge", folder().string(), output().string()}, {}});
    const auto events = merging.readOutput(std::chrono::seconds(60));
    EXPECT_EQ(merging.wait(std::chrono::seconds(60)).code, 0) << events;
    EXPECT_EQ(events, "{\"type\":\"merged\",\"seconds\":901.00,\"parts\":2}\n");
    EXPECT_EQ(namesIn(output().parent_path()), std::set<std::string>{"salida.m4a"});
}

}  // namespace
}  // namespace vexa::meeting
