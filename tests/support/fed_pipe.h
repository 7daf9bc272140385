#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace vexa::testing {

// A pipe fed from a thread, as the host feeds standard input; the write end closes afterwards.
class FedPipe {
public:
    explicit FedPipe(std::string bytes) {
        EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
        writer_ = std::thread([this, bytes = std::move(bytes)] {
            // Byte by byte, so that lines also arrive split across reads.
            for (const char c : bytes) EXPECT_EQ(::write(fds_[1], &c, 1), 1);
            ::close(fds_[1]);
        });
    }
    ~FedPipe() {
        writer_.join();
        ::close(fds_[0]);
    }
    int readEnd() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
    std::thread writer_;
};

}  // namespace vexa::testing
