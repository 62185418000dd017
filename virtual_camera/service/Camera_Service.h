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
    void serve(int socket);
    void serve_process(int socket, const Wire_Request& hello);
    Wire_Answer answer(int64_t token, const Wire_Request& request);
    int64_t add_process(const Wire_Request& hello);
    void end_process(int64_t token);
    void own(int64_t token, int handle);
    bool disown(int64_t token, int handle);

    World& world_;
    int listener_ = -1;
    std::mutex mutex_;
    std::map<int64_t, Process> processes_;
    int64_t next_token_ = 1;
};

}  // namespace vcam
