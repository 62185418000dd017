// SPDX-License-Identifier: LicenseRef-zelkora
// The camera service: the one world of a launcher's session, served to every process under it.
// Each client process keeps one connection for its life (when it closes, the process is gone
// and its open files with it) and one per calling thread, so that a call that waits in the
// driver (a blocking dequeue, a lock) holds up only its own thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "service/Wire.h"

namespace vcam {

class World;

class Camera_Service {
public:
    explicit Camera_Service(World& world) : world_(world) {}
    // Listens at `path`; false with errno set when the socket cannot be made.
    bool listen(const std::string& path);
    // Accepts connections until the process ends, each served by a thread of its own.
    [[noreturn]] void accept_loop();

private:
    struct Process {
        std::set<int> handles;  // the service's descriptors of the process's open files
    };
    void serve(Unique_Fd socket);
    void serve_process(int socket, const Hello_Process_Request& hello, const std::vector<uint8_t>& adopted);
    void serve_thread(int socket, int64_t token);
    Wire_Answer answer(int64_t token, Wire_Request& request);
    int64_t add_process(const Hello_Process_Request& hello, const std::vector<uint8_t>& adopted);
    void end_process(int64_t token);
    void own(int64_t token, int handle);
    bool disown(int64_t token, int handle);

    World& world_;
    Unique_Fd listener_;
    std::mutex mutex_;
    std::map<int64_t, Process> processes_;
    int64_t next_token_ = 1;
};

// The answer to a client whose first message is of another version of the wire.
Wire_Answer version_refusal(uint32_t client_version);

}  // namespace vcam
