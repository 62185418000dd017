// SPDX-License-Identifier: LicenseRef-zelkora
// An ioctl passed to the camera service answers as the same ioctl in the program's own process:
// for every kind of memory behind the argument and behind the buffer it points to (none, read
// only, read and write) the result, the errno and what lands in the program's memory agree.
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Node_Fixture.h"
#include "service/Ioctl_Wire.h"

namespace {

using zelkora_test::Node_Test;

// A page of the caller's memory, readable or also writable, holding the bytes it was given.
class Page {
public:
    Page(const void* bytes, size_t n, bool writable) {
        memory_ = static_cast<uint8_t*>(
            mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        memcpy(memory_, bytes, n);
        if (!writable) mprotect(memory_, 4096, PROT_READ);
    }
    ~Page() { munmap(memory_, 4096); }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    uint8_t* get() const { return memory_; }
    std::vector<uint8_t> bytes(size_t n) const { return std::vector<uint8_t>(memory_, memory_ + n); }

private:
    uint8_t* memory_;
};

enum class Memory { None, Read, Read_Write };

struct Wire_Case {
    const char* name;
    unsigned long request;
    Memory argument, pointed;  // what the caller's memory allows for each
    uint8_t query;             // extension-unit query (UVCIOC_CTRL_QUERY only)
};

void PrintTo(const Wire_Case& c, std::ostream* os) { *os << c.name; }

const Wire_Case kCases[] = {
    {"xu_get_into_writable", UVCIOC_CTRL_QUERY, Memory::Read_Write, Memory::Read_Write, UVC_GET_CUR},
    {"xu_get_into_read_only", UVCIOC_CTRL_QUERY, Memory::Read_Write, Memory::Read, UVC_GET_CUR},
    {"xu_get_into_nothing", UVCIOC_CTRL_QUERY, Memory::Read_Write, Memory::None, UVC_GET_CUR},
    {"xu_set_from_read_only", UVCIOC_CTRL_QUERY, Memory::Read_Write, Memory::Read, UVC_SET_CUR},
    {"xu_set_from_nothing", UVCIOC_CTRL_QUERY, Memory::Read_Write, Memory::None, UVC_SET_CUR},
    {"xu_query_read_only", UVCIOC_CTRL_QUERY, Memory::Read, Memory::Read_Write, UVC_GET_CUR},
    {"xu_query_nothing", UVCIOC_CTRL_QUERY, Memory::None, Memory::None, UVC_GET_CUR},
    {"querycap_writable", VIDIOC_QUERYCAP, Memory::Read_Write, Memory::None, 0},
    {"querycap_read_only", VIDIOC_QUERYCAP, Memory::Read, Memory::None, 0},
    {"querycap_nothing", VIDIOC_QUERYCAP, Memory::None, Memory::None, 0},
    {"ext_ctrls_writable", VIDIOC_G_EXT_CTRLS, Memory::Read_Write, Memory::Read_Write, 0},
    {"ext_ctrls_array_read_only", VIDIOC_G_EXT_CTRLS, Memory::Read_Write, Memory::Read, 0},
    {"ext_ctrls_array_nothing", VIDIOC_G_EXT_CTRLS, Memory::Read_Write, Memory::None, 0},
};

struct Outcome {
    int result = 0;
    int error = 0;
    std::vector<uint8_t> argument, pointed;
};

class Ioctl_Wire_Test : public Node_Test, public testing::WithParamInterface<Wire_Case> {
protected:
    // Sets up the case's memory and runs `call` on it.
    Outcome run(const std::function<int(unsigned long, void*)>& call) {
        const Wire_Case& c = GetParam();
        const size_t size = _IOC_SIZE(c.request);
        const bool xu = c.request == UVCIOC_CTRL_QUERY, controls = c.request == VIDIOC_G_EXT_CTRLS;
        const size_t pointer_offset =
            xu ? offsetof(uvc_xu_control_query, data) : offsetof(v4l2_ext_controls, controls);
        // The buffer the argument points to, as the caller fills it in.
        std::vector<uint8_t> pointed(64, 0);
        size_t pointed_size = 0;
        if (xu) {
            pointed[0] = 0x34;
            pointed[1] = 0x12;
            pointed_size = 4;
        } else if (controls) {
            v4l2_ext_control brightness{};
            brightness.id = V4L2_CID_BRIGHTNESS;
            memcpy(pointed.data(), &brightness, sizeof(brightness));
            pointed_size = sizeof(brightness);
        }
        Page pointed_page(pointed.data(), pointed.size(), c.pointed == Memory::Read_Write);
        uint8_t* target = c.pointed == Memory::None ? nullptr : pointed_page.get();
        std::vector<uint8_t> argument(size, 0);
        if (xu) {
            uvc_xu_control_query q{};
            q.unit = 4;
            q.selector = 0x0E;  // the latched flash address: 4 bytes, GET_CUR and SET_CUR
            q.query = c.query;
            q.size = 4;
            q.data = target;
            memcpy(argument.data(), &q, sizeof(q));
        } else if (controls) {
            v4l2_ext_controls request{};
            request.which = V4L2_CTRL_WHICH_CUR_VAL;
            request.count = 1;
            request.controls = reinterpret_cast<v4l2_ext_control*>(target);
            memcpy(argument.data(), &request, sizeof(request));
        }
        Page argument_page(argument.data(), argument.size(), c.argument == Memory::Read_Write);
        void* arg = c.argument == Memory::None ? nullptr : argument_page.get();
        Outcome o;
        errno = 0;
        o.result = call(c.request, arg);
        o.error = o.result < 0 ? errno : 0;
        o.argument = argument_page.bytes(size);
        if (c.pointed != Memory::None) o.pointed = pointed_page.bytes(pointed_size);
        if (xu || controls) {
            // The caller's own pointer stays in its argument; it differs between the runs.
            void* kept;
            memcpy(&kept, o.argument.data() + pointer_offset, sizeof(kept));
            EXPECT_EQ(kept, static_cast<void*>(target));
            memset(o.argument.data() + pointer_offset, 0, sizeof(void*));
        }
        return o;
    }
    int fd = -1;
};

TEST_P(Ioctl_Wire_Test, AnswersAsInTheCallersOwnProcess) {
    fd = ::open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    // Both runs start from the same latched address.
    uint8_t address[4] = {0x78, 0x56, 0, 0};
    uvc_xu_control_query latch{4, 0x0E, UVC_SET_CUR, 4, address};
    ASSERT_EQ(ioctl(fd, UVCIOC_CTRL_QUERY, &latch), 0);
    const Outcome direct = run([&](unsigned long request, void* arg) { return ioctl(fd, request, arg); });
    ASSERT_EQ(ioctl(fd, UVCIOC_CTRL_QUERY, &latch), 0);
    Outcome wired = run([&](unsigned long request, void* arg) {
        vcam::Ioctl_Outbound out(request, arg);
        vcam::Ioctl_Inbound in(request, out.payload(), arg);
        EXPECT_TRUE(in.valid());
        int result = world().ioctl_fd(fd, request, in.arg());
        const int error = errno;
        out.apply(in.answer());
        errno = error;
        return result;
    });
    // The case does what its name says in the caller's own process.
    const bool fails = GetParam().argument == Memory::None ||
                       (GetParam().pointed == Memory::None && GetParam().request != VIDIOC_QUERYCAP) ||
                       (GetParam().request == VIDIOC_QUERYCAP && GetParam().argument == Memory::Read) ||
                       (GetParam().pointed == Memory::Read && GetParam().query != UVC_SET_CUR);
    EXPECT_EQ(direct.result < 0, fails);
    if (fails) {
        EXPECT_EQ(direct.error, EFAULT);
    }
    EXPECT_EQ(wired.result, direct.result);
    EXPECT_EQ(wired.error, direct.error);
    EXPECT_EQ(wired.argument, direct.argument);
    EXPECT_EQ(wired.pointed, direct.pointed);
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Memory, Ioctl_Wire_Test, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Wire_Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
