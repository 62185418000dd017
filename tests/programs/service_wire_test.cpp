// SPDX-License-Identifier: LicenseRef-zelkora
// The camera service's wire: a client of another version is told so at its first message and
// only its own connection ends; clients of this version go on being served, and a request
// whose fields are not laid out as its operation's is refused without ending the connection.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Program_Fixture.h"
#include "service/Ioctl_Wire.h"
#include "service/Wire.h"

namespace {

using vcam::Unique_Fd;
using vcam::Wire_Answer;
using zelkora_test::Program_Test;

// A camera service of its own, started as the launcher starts it, stopped at the end.
class Service_Wire_Test : public Program_Test {
protected:
    void SetUp() override {
        Program_Test::SetUp();
        socket_path = (dir / "socket").string();
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const std::string service = std::string(ZELKORA_BUILD_DIR) + "/virtual_camera/zelkora-vcam-service";
        const std::string scenario_file = scenario("demo.json");
        service_pid = fork();
        ASSERT_GE(service_pid, 0);
        if (service_pid == 0) {
            dup2(ready[1], 1);
            close(ready[0]);
            close(ready[1]);
            unsetenv("ZELKORA_VCAM_SERVICE");
            unsetenv("ZELKORA_VCAM_SCENARIO");
            unsetenv("UMOCKDEV_DIR");
            setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
            setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
            execl(service.c_str(), service.c_str(), scenario_file.c_str(), socket_path.c_str(), nullptr);
            _exit(127);
        }
        close(ready[1]);
        // The service says the udev database's directory once it serves.
        std::string line;
        char c;
        while (read(ready[0], &c, 1) == 1 && c != '\n') line += c;
        close(ready[0]);
        ASSERT_FALSE(line.empty()) << "the camera service did not start";
    }
    void TearDown() override {
        if (service_pid > 0) {
            kill(service_pid, SIGTERM);
            int status = 0;
            waitpid(service_pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        Program_Test::TearDown();
    }

    Unique_Fd connect_service() const {
        Unique_Fd s = vcam::wire_connect(socket_path);
        EXPECT_TRUE(s.valid()) << strerror(errno);
        return s;
    }
    // A process of this version joined, and a thread connection of it.
    struct Client {
        Unique_Fd life, calls;
        int64_t token = 0;
    };
    Client join() const {
        Client client;
        client.life = connect_service();
        EXPECT_TRUE(vcam::send_request(client.life.get(), vcam::Hello_Process_Request{getpid(), 0}));
        Wire_Answer welcome;
        EXPECT_TRUE(vcam::receive_answer(client.life.get(), welcome));
        EXPECT_EQ(welcome.result, 0);
        vcam::Welcome w{};
        EXPECT_EQ(welcome.bytes.size(), sizeof(w));
        if (welcome.bytes.size() == sizeof(w)) memcpy(&w, welcome.bytes.data(), sizeof(w));
        EXPECT_GT(w.token, 0);
        client.token = w.token;
        client.calls = connect_service();
        EXPECT_TRUE(vcam::send_request(client.calls.get(), vcam::Hello_Thread_Request{w.token}));
        return client;
    }
    template <typename Fields>
    static Wire_Answer call(const Client& client, const Fields& fields, const std::string& text = "") {
        Wire_Answer a;
        EXPECT_TRUE(
            vcam::send_request(client.calls.get(), fields, std::vector<uint8_t>(text.begin(), text.end())));
        EXPECT_TRUE(vcam::receive_answer(client.calls.get(), a));
        return a;
    }
    // The client is served: it finds the camera's node, opens it and asks for its capabilities.
    static void expect_served(const Client& client) {
        EXPECT_EQ(call(client, vcam::Owns_Path_Request{}, "/dev/video0").result, 1);
        const Wire_Answer opened = call(client, vcam::Open_Request{O_RDWR}, "/dev/video0");
        ASSERT_GE(opened.result, 0) << strerror(opened.error);
        EXPECT_TRUE(opened.fd.valid());
        v4l2_capability caps{};
        const vcam::Ioctl_Outbound out(VIDIOC_QUERYCAP, &caps);
        Wire_Answer a;
        ASSERT_TRUE(vcam::send_request(
            client.calls.get(),
            vcam::Ioctl_Request{static_cast<int32_t>(opened.result), 1, VIDIOC_QUERYCAP, 0}, out.payload()));
        ASSERT_TRUE(vcam::receive_answer(client.calls.get(), a));
        EXPECT_EQ(a.result, 0) << strerror(a.error);
        out.apply(a.bytes);
        EXPECT_STREQ(reinterpret_cast<const char*>(caps.driver), "uvcvideo");
        EXPECT_EQ(call(client, vcam::Close_Request{static_cast<int32_t>(opened.result)}).result, 0);
    }

    std::string socket_path;
    pid_t service_pid = -1;
};

struct Other_Version {
    const char* name;
    std::vector<uint8_t> hello;  // the client's first message
    const char* refusal;
};

void PrintTo(const Other_Version& v, std::ostream* os) { *os << v.name; }

template <typename T>
void put(std::vector<uint8_t>& out, T value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(value));
}

// The first wire: operation 1 (a process joins), a handle, four untyped fields.
std::vector<uint8_t> first_wire_hello() {
    std::vector<uint8_t> m;
    put<uint32_t>(m, 1);
    put<int32_t>(m, -1);
    put<int64_t>(m, getpid());
    for (int i = 0; i < 3; ++i) put<int64_t>(m, 0);
    return m;
}

// A later version's hello: its version, then whatever it lays out.
std::vector<uint8_t> hello_of_version(uint32_t version) {
    std::vector<uint8_t> m;
    put<uint32_t>(m, version);
    put<uint32_t>(m, 1);
    put<uint32_t>(m, 16);
    put<uint32_t>(m, 0);
    put<int64_t>(m, getpid());
    put<int64_t>(m, 0);
    return m;
}

class Other_Version_Test : public Service_Wire_Test, public testing::WithParamInterface<Other_Version> {};

TEST_P(Other_Version_Test, IsToldSoAndTheServiceServesOthers) {
    // A client of this version joins before and stays through it.
    const Client before = join();
    const Unique_Fd other = connect_service();
    ASSERT_TRUE(vcam::wire_send(other.get(), GetParam().hello, {}));
    Wire_Answer refusal;
    ASSERT_TRUE(vcam::receive_answer(other.get(), refusal));
    EXPECT_EQ(refusal.result, -1);
    EXPECT_EQ(refusal.error, EPROTONOSUPPORT);
    EXPECT_EQ(std::string(refusal.bytes.begin(), refusal.bytes.end()), GetParam().refusal);
    // Its connection ends there: nothing it sends is read as a request of this version.
    std::vector<uint8_t> more;
    EXPECT_FALSE(vcam::wire_receive(other.get(), more));
    expect_served(before);
    expect_served(join());
}

INSTANTIATE_TEST_SUITE_P(
    Wire, Other_Version_Test,
    testing::Values(Other_Version{"first_wire", first_wire_hello(),
                                  "the camera service speaks wire version 2, this client version 1"},
                    Other_Version{"version_3", hello_of_version(3),
                                  "the camera service speaks wire version 2, this client version 3"},
                    Other_Version{"version_0", hello_of_version(0),
                                  "the camera service speaks wire version 2, this client version 0"}),
    [](const testing::TestParamInfo<Other_Version>& info) { return std::string(info.param.name); });

// An open with 8 bytes of fields instead of its 4.
struct Wrong_Open {
    static constexpr vcam::Wire_Op kOp = vcam::Wire_Op::Open;
    int32_t flags, extra;
};

TEST_F(Service_Wire_Test, FieldsNotLaidOutAsTheOperationsAreRefusedAndTheConnectionGoesOn) {
    const Client client = join();
    const Wire_Answer wrong = call(client, Wrong_Open{O_RDWR, 0}, "/dev/video0");
    EXPECT_EQ(wrong.result, -1);
    EXPECT_EQ(wrong.error, EPROTO);
    EXPECT_FALSE(wrong.fd.valid());
    expect_served(client);
}

}  // namespace

namespace {

// A service of another version: it refuses every client, naming the version the client's
// first message says, as a service of any version answers.
class Refusing_Service {
public:
    explicit Refusing_Service(const std::string& path) {
        listener_.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        listening_ = bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     listen(listener_.get(), 16) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~Refusing_Service() {
        stop_ = true;
        thread_.join();
    }
    bool listening() const { return listening_; }
    int refused() const { return refused_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_.get(), POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            const Unique_Fd client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            std::vector<uint8_t> first;
            uint32_t version = 0;
            if (!client.valid() || !vcam::wire_receive(client.get(), first) || first.size() < sizeof(version))
                continue;
            memcpy(&version, first.data(), sizeof(version));
            std::vector<uint8_t> answer;
            put<int64_t>(answer, -1);
            put<int32_t>(answer, EPROTONOSUPPORT);
            put<uint32_t>(answer, 0);
            const std::string text =
                "the camera service speaks wire version 9, this client version " + std::to_string(version);
            if (vcam::wire_send(client.get(), answer, std::vector<uint8_t>(text.begin(), text.end())))
                ++refused_;
        }
    }
    Unique_Fd listener_;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> refused_{0};
    std::thread thread_;
};

TEST_F(Program_Test, AProgramWhoseServiceSpeaksAnotherVersionSaysSoOnceAndFindsNoCamera) {
    const std::string path = (dir / "other.socket").string();
    Refusing_Service service(path);
    ASSERT_TRUE(service.listening()) << strerror(errno);
    const std::string library = std::string(ZELKORA_BUILD_DIR) + "/virtual_camera/libzelkora-vcam.so";
    const zelkora_test::Program_Run r =
        shell("ZELKORA_VCAM_SERVICE=" + quoted(path) + " LD_PRELOAD=" + quoted(library) +
              ":libumockdev-preload.so.0 ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"
              " v4l2-ctl -d /dev/video0 --info");
    EXPECT_NE(r.status, 0);
    const std::string said =
        "zelkora-vcam: the camera service speaks wire version 9, this client version 2\n";
    const size_t first = r.err.find(said);
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(said, first + 1), std::string::npos) << r.err;
    EXPECT_GE(service.refused(), 1);
    EXPECT_EQ(r.out.find("uvcvideo"), std::string::npos) << r.out;
}

}  // namespace
