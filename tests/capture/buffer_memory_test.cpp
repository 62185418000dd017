// SPDX-License-Identifier: LicenseRef-zelkora
// Buffers beyond plain MMAP, as uvcvideo's vb2 queue offers them: MMAP buffers exported as
// descriptors (VIDIOC_EXPBUF) and frames written into the program's own memory (USERPTR).
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "Jpeg_Decode.h"
#include "Service_Rerun.h"
#include "Vcam_Fixture.h"

namespace {

using zelkora_test::decode_jpeg;
using zelkora_test::Vcam_Test;

// Drives the virtual camera's buffer queue with raw V4L2 calls, mostly for memory other than plain
// MMAP. The fixture holds one open descriptor and the frame size read from it; its helpers
// request, queue, dequeue and export there, or on a second file where a case needs one. A
// successful run requests buffers, queues them, turns the stream on, dequeues, and decodes the
// JPEG from the memory where the frame should be. Tables of refusal cases each supply a wrong call
// whose return value and errno are checked. The last test runs the same suites again under the
// camera service.
constexpr uint32_t kCapture = V4L2_BUF_TYPE_VIDEO_CAPTURE;

// Members are public because the refusal tables below use the helpers, fd and sizeimage from
// lambdas outside the class.
class Buffer_Memory_Test : public Vcam_Test {
public:
    void SetUp() override {
        Vcam_Test::SetUp();
        add_camera();
        // Opened without O_NONBLOCK, so a dequeue waits for the next frame instead of failing with
        // EAGAIN.
        fd = ::open("/dev/video0", O_RDWR);
        ASSERT_GE(fd, 0);
        v4l2_format f{};
        f.type = kCapture;
        // The format is read, not set: the tests work with whatever size the camera starts with,
        // and sizeimage is the length that a buffer must reach to hold a frame.
        ASSERT_EQ(ioctl(fd, VIDIOC_G_FMT, &f), 0);
        sizeimage = f.fmt.pix.sizeimage;
        width = f.fmt.pix.width;
        height = f.fmt.pix.height;
    }
    void TearDown() override {
        // fd is still -1 if the open failed. Closing comes before the base class's own teardown.
        if (fd >= 0) ::close(fd);
        Vcam_Test::TearDown();
    }
    // The driver's answer to a request (the count granted, the capabilities); `result` the call's.
    v4l2_requestbuffers answer(uint32_t count, uint32_t memory, int& result, int on = -1) {
        v4l2_requestbuffers r{};
        r.count = count;
        r.type = kCapture;
        r.memory = memory;
        // A negative `on`, the default, means the fixture's own file; any other value is a second
        // open file of the caller.
        result = ioctl(on < 0 ? fd : on, VIDIOC_REQBUFS, &r);
        return r;
    }
    int request(uint32_t count, uint32_t memory, int on = -1) {
        // Stays -1 unless answer overwrites it. The struct is dropped here, so a test that needs
        // the granted count or the capabilities calls answer directly.
        int result = -1;
        answer(count, memory, result, on);
        return result;
    }
    int stream_on() {
        int type = kCapture;
        return ioctl(fd, VIDIOC_STREAMON, &type);
    }
    int queue_user(uint32_t index, void* memory, uint32_t length) {
        v4l2_buffer b{};
        b.type = kCapture;
        b.memory = V4L2_MEMORY_USERPTR;
        b.index = index;
        b.m.userptr = reinterpret_cast<unsigned long>(memory);
        b.length = length;
        return ioctl(fd, VIDIOC_QBUF, &b);
    }
    int queue_mmap(uint32_t index) {
        v4l2_buffer b{};
        b.type = kCapture;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = index;
        return ioctl(fd, VIDIOC_QBUF, &b);
    }
    v4l2_buffer dequeue(uint32_t memory) {
        v4l2_buffer b{};
        b.type = kCapture;
        b.memory = memory;
        // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this
        // function must return one. After a failure the test goes on with the struct as it stands.
        EXPECT_EQ(ioctl(fd, VIDIOC_DQBUF, &b), 0) << strerror(errno);
        return b;
    }
    int export_buffer(uint32_t index, uint32_t flags, uint32_t plane = 0, int on = -1) {
        v4l2_exportbuffer e{};
        e.type = kCapture;
        e.index = index;
        e.plane = plane;
        e.flags = flags;
        e.fd = -1;
        // A refusal becomes -1 with the ioctl's errno left in place, which the refusal test reads
        // afterwards.
        if (ioctl(on < 0 ? fd : on, VIDIOC_EXPBUF, &e) != 0) return -1;
        return e.fd;
    }

    int fd = -1;
    uint32_t sizeimage = 0, width = 0, height = 0;
};

// ---- EXPBUF --------------------------------------------------------------------------------

TEST_F(Buffer_Memory_Test, ExportedBufferMapsFromItsStartAndHoldsTheFrame) {
    ASSERT_EQ(request(2, V4L2_MEMORY_MMAP), 0);
    // One export asks for close-on-exec and one does not, so the two F_GETFD checks show that the
    // flag is passed on and is not simply set for both.
    const int exported[2] = {export_buffer(0, O_RDWR), export_buffer(1, O_RDWR | O_CLOEXEC)};
    ASSERT_GE(exported[0], 0) << strerror(errno);
    ASSERT_GE(exported[1], 0) << strerror(errno);
    EXPECT_NE(exported[0], exported[1]);
    EXPECT_EQ(fcntl(exported[0], F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(exported[1], F_GETFD) & FD_CLOEXEC, 0);
    // Only buffer 1 is queued, so the frame must land there and exported[1] is the descriptor to
    // look through.
    ASSERT_EQ(queue_mmap(1), 0);
    ASSERT_EQ(stream_on(), 0);
    v4l2_buffer done = dequeue(V4L2_MEMORY_MMAP);
    ASSERT_EQ(done.index, 1u);
    // A DMABUF of one buffer maps at offset 0, whatever mmap offset the node gave the buffer.
    void* view = mmap(nullptr, done.length, PROT_READ, MAP_SHARED, exported[1], 0);
    ASSERT_NE(view, MAP_FAILED) << strerror(errno);
    void* node_view = mmap(nullptr, done.length, PROT_READ, MAP_SHARED, fd, done.m.offset);
    ASSERT_NE(node_view, MAP_FAILED);
    EXPECT_EQ(memcmp(view, node_view, done.bytesused), 0) << "both show the one buffer";
    auto image = decode_jpeg(static_cast<const uint8_t*>(view), done.bytesused);
    EXPECT_TRUE(image.ok);
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    // The node's mapping goes first, so that after the buffers are given back only the exported
    // descriptors and the mapping made from one of them can keep the memory alive.
    munmap(node_view, done.length);
    // Given back to the driver, the buffer lives on in the exported descriptor and its mapping.
    int type = kCapture;
    ASSERT_EQ(ioctl(fd, VIDIOC_STREAMOFF, &type), 0);
    // A count of zero frees the queue's buffers; the stream is turned off before it.
    ASSERT_EQ(request(0, V4L2_MEMORY_MMAP), 0);
    // bytesused comes from the local copy filled at the dequeue, so it still holds although the
    // queue no longer has the buffer.
    auto kept = decode_jpeg(static_cast<const uint8_t*>(view), done.bytesused);
    EXPECT_TRUE(kept.ok);
    munmap(view, done.length);
    for (int e : exported) ::close(e);
}

TEST_F(Buffer_Memory_Test, ReadOnlyExportCannotBeMappedForWriting) {
    ASSERT_EQ(request(1, V4L2_MEMORY_MMAP), 0);
    const int exported = export_buffer(0, O_RDONLY);
    ASSERT_GE(exported, 0);
    // A shared writable mapping needs a descriptor open for writing, so mmap itself refuses with
    // EACCES; the read-only mapping below shows that the descriptor is otherwise usable.
    EXPECT_EQ(mmap(nullptr, sizeimage, PROT_READ | PROT_WRITE, MAP_SHARED, exported, 0), MAP_FAILED);
    EXPECT_EQ(errno, EACCES);
    void* view = mmap(nullptr, sizeimage, PROT_READ, MAP_SHARED, exported, 0);
    EXPECT_NE(view, MAP_FAILED);
    if (view != MAP_FAILED) munmap(view, sizeimage);
    ::close(exported);
}

// A case passes when call returns -1 and leaves the expected errno. A lambda whose own preparation
// fails returns 0, which makes the case fail instead of passing on the wrong error.
struct Export_Refusal {
    const char* name;
    std::function<int(Buffer_Memory_Test&)> call;
    int error;
};
// GoogleTest finds this through argument-dependent lookup and prints the case name instead of the
// object's raw bytes.
void PrintTo(const Export_Refusal& c, std::ostream* os) { *os << c.name; }

class Export_Refusal_Test : public Buffer_Memory_Test, public testing::WithParamInterface<Export_Refusal> {};

const Export_Refusal kExportRefusals[] = {
    // uvcvideo answers a file that owns nothing before it looks at the buffers.
    {"OwnsNothing", [](Buffer_Memory_Test& t) { return t.export_buffer(0, O_RDWR); }, EBUSY},
    {"NoBuffers",
     [](Buffer_Memory_Test& t) {
         int input = 0;  // setting the input makes the file the owner
         if (ioctl(t.fd, VIDIOC_S_INPUT, &input) != 0) return 0;
         return t.export_buffer(0, O_RDWR);
     },
     EINVAL},
    {"IndexPastTheBuffers",
     [](Buffer_Memory_Test& t) {
         t.request(2, V4L2_MEMORY_MMAP);
         // Two buffers have indexes 0 and 1, so 2 is the first one past the end.
         return t.export_buffer(2, O_RDWR);
     },
     EINVAL},
    {"SecondPlane",
     [](Buffer_Memory_Test& t) {
         t.request(1, V4L2_MEMORY_MMAP);
         // Single-planar capture has plane 0 alone; the third argument asks for plane 1 of a
         // buffer that does exist.
         return t.export_buffer(0, O_RDWR, 1);
     },
     EINVAL},
    {"FlagBeyondAccessAndCloseOnExec",
     [](Buffer_Memory_Test& t) {
         t.request(1, V4L2_MEMORY_MMAP);
         // O_RDWR by itself is accepted, as the export test above shows, so the added O_NONBLOCK
         // is what gets refused.
         return t.export_buffer(0, O_RDWR | O_NONBLOCK);
     },
     EINVAL},
    {"UserptrBuffers",
     [](Buffer_Memory_Test& t) {
         t.request(1, V4L2_MEMORY_USERPTR);
         return t.export_buffer(0, O_RDWR);
     },
     EINVAL},
    {"AnotherFilesBuffers",
     [](Buffer_Memory_Test& t) {
         t.request(1, V4L2_MEMORY_MMAP);
         const int other = ::open("/dev/video0", O_RDWR);
         // The buffers belong to t.fd; the export is asked on a second file of the same node,
         // which owns none of them.
         const int result = t.export_buffer(0, O_RDWR, 0, other);
         // Saved across the close, which may change errno before the test reads it.
         const int error = errno;
         ::close(other);
         errno = error;
         return result;
     },
     EBUSY},
};

INSTANTIATE_TEST_SUITE_P(Refusals, Export_Refusal_Test, testing::ValuesIn(kExportRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Export_Refusal_Test, IsRefusedWithVb2sError) {
    EXPECT_EQ(GetParam().call(*this), -1);
    EXPECT_EQ(errno, GetParam().error);
}

// ---- USERPTR -------------------------------------------------------------------------------

TEST_F(Buffer_Memory_Test, UserptrFramesLandInTheProgramsMemory) {
    int result = -1;
    const v4l2_requestbuffers r = answer(2, V4L2_MEMORY_USERPTR, result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(r.count, 2u);
    EXPECT_NE(r.capabilities & V4L2_BUF_CAP_SUPPORTS_USERPTR, 0u);
    // One separate block per buffer, each exactly sizeimage long, the shortest length the queue
    // takes.
    std::vector<std::vector<uint8_t>> memory(2, std::vector<uint8_t>(sizeimage, 0));
    for (uint32_t i = 0; i < 2; ++i)
        ASSERT_EQ(queue_user(i, memory[i].data(), sizeimage), 0) << strerror(errno);
    ASSERT_EQ(stream_on(), 0);
    for (uint32_t i = 0; i < 2; ++i) {
        v4l2_buffer done = dequeue(V4L2_MEMORY_USERPTR);
        // Buffers come back in the order they were queued, so dequeue i must return buffer i and
        // its frame must be in memory[i].
        EXPECT_EQ(done.index, i);
        EXPECT_EQ(done.memory, static_cast<uint32_t>(V4L2_MEMORY_USERPTR));
        EXPECT_EQ(done.m.userptr, reinterpret_cast<unsigned long>(memory[i].data()));
        EXPECT_EQ(done.length, sizeimage);
        EXPECT_EQ(done.flags & V4L2_BUF_FLAG_ERROR, 0u);
        ASSERT_GT(done.bytesused, 0u);
        auto image = decode_jpeg(memory[i].data(), done.bytesused);
        EXPECT_TRUE(image.ok) << i;
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
    }
    // Requeued at another place, the next frame goes there.
    std::vector<uint8_t> elsewhere(sizeimage + 4096, 0);
    // Buffer 0 was dequeued above, so it may be queued again while the stream runs. The new block
    // is 4096 bytes longer, so the length check below tells it from the old one.
    ASSERT_EQ(queue_user(0, elsewhere.data(), static_cast<uint32_t>(elsewhere.size())), 0);
    v4l2_buffer done = dequeue(V4L2_MEMORY_USERPTR);
    EXPECT_EQ(done.m.userptr, reinterpret_cast<unsigned long>(elsewhere.data()));
    EXPECT_EQ(done.length, elsewhere.size());
    // Nothing is left queued here, so the vectors can be freed while the stream is still on.
    EXPECT_TRUE(decode_jpeg(elsewhere.data(), done.bytesused).ok);
}

TEST_F(Buffer_Memory_Test, UserptrMemoryGoneWhileQueuedGivesAnErrorBufferNotAFault) {
    ASSERT_EQ(request(1, V4L2_MEMORY_USERPTR), 0);
    void* memory = mmap(nullptr, sizeimage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    // Accepted because the memory is writable at this moment; access is taken away only after the
    // queueing and before the stream starts, so the first frame already meets it.
    ASSERT_EQ(queue_user(0, memory, sizeimage), 0);
    // Gone from under the buffer; the pages stay reserved, so that no later mapping lands there.
    ASSERT_EQ(mprotect(memory, sizeimage, PROT_NONE), 0);
    ASSERT_EQ(stream_on(), 0);
    v4l2_buffer done = dequeue(V4L2_MEMORY_USERPTR);
    // The dequeue itself succeeds; the failure shows only in the buffer's error flag and in a size
    // of zero.
    EXPECT_NE(done.flags & V4L2_BUF_FLAG_ERROR, 0u);
    EXPECT_EQ(done.bytesused, 0u);
    munmap(memory, sizeimage);
}

// ---- DMABUF --------------------------------------------------------------------------------

// A shareable memory of `size` bytes (a memfd, as DMABUF heaps hand out mappable descriptors).
int shared_memory(size_t size) {
    // The caller owns the returned descriptor and must close it; -1 means that no memory could be
    // made.
    const int fd = memfd_create("dmabuf", MFD_CLOEXEC);
    if (fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(Buffer_Memory_Test, DmabufFramesLandInTheImportedMemory) {
    int result = -1;
    const v4l2_requestbuffers r = answer(2, V4L2_MEMORY_DMABUF, result);
    ASSERT_EQ(result, 0);
    EXPECT_NE(r.capabilities & V4L2_BUF_CAP_SUPPORTS_DMABUF, 0u);
    // The sizes differ by 4096 bytes so that the length reported for each buffer shows which
    // descriptor it was taken from.
    const int memory[2] = {shared_memory(sizeimage), shared_memory(sizeimage + 4096)};
    ASSERT_GE(memory[0], 0);
    ASSERT_GE(memory[1], 0);
    for (uint32_t i = 0; i < 2; ++i) {
        v4l2_buffer b{};
        b.type = kCapture;
        b.memory = V4L2_MEMORY_DMABUF;
        b.index = i;
        b.m.fd = memory[i];
        b.length = 0;  // the whole of it
        ASSERT_EQ(ioctl(fd, VIDIOC_QBUF, &b), 0) << strerror(errno);
        // The ioctl writes the length it settled on back into the struct: a request of 0 becomes
        // the full size of the memory.
        EXPECT_EQ(b.length, i == 0 ? sizeimage : sizeimage + 4096);
    }
    ASSERT_EQ(stream_on(), 0);
    // Three frames over two buffers force at least one buffer to be filled again after it was
    // requeued.
    for (int frame = 0; frame < 3; ++frame) {
        v4l2_buffer done = dequeue(V4L2_MEMORY_DMABUF);
        // Must stop the test on failure, because the index is used on the two-element memory array
        // just below.
        ASSERT_LT(done.index, 2u);
        EXPECT_EQ(done.m.fd, memory[done.index]);
        EXPECT_EQ(done.flags & V4L2_BUF_FLAG_ERROR, 0u);
        void* view = mmap(nullptr, done.length, PROT_READ, MAP_SHARED, memory[done.index], 0);
        ASSERT_NE(view, MAP_FAILED);
        auto image = decode_jpeg(static_cast<const uint8_t*>(view), done.bytesused);
        EXPECT_TRUE(image.ok) << frame;
        EXPECT_EQ(image.width, width);
        munmap(view, done.length);
        // done still carries the type, index and descriptor from the dequeue; only the length is
        // cleared, so the queue again takes the whole memory.
        done.length = 0;
        ASSERT_EQ(ioctl(fd, VIDIOC_QBUF, &done), 0);  // the same memory again
    }
    for (int m : memory) ::close(m);
}

struct Dmabuf_Refusal {
    const char* name;
    int (*memory)(uint32_t sizeimage);  // the descriptor to queue (the test closes it)
};
void PrintTo(const Dmabuf_Refusal& c, std::ostream* os) { *os << c.name; }

class Dmabuf_Refusal_Test : public Buffer_Memory_Test, public testing::WithParamInterface<Dmabuf_Refusal> {};

// vb2 refuses with EINVAL a descriptor that is no buffer and a buffer too small for a frame.
TEST_P(Dmabuf_Refusal_Test, IsRefusedAndTheBufferStaysOut) {
    ASSERT_EQ(request(1, V4L2_MEMORY_DMABUF), 0);
    const int memory = GetParam().memory(sizeimage);
    v4l2_buffer b{};
    b.type = kCapture;
    b.memory = V4L2_MEMORY_DMABUF;
    b.index = 0;
    b.m.fd = memory;
    // Cleared so that an EINVAL left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(ioctl(fd, VIDIOC_QBUF, &b), -1);
    EXPECT_EQ(errno, EINVAL);
    // Zeroing also sets index 0, the one buffer requested, whose state is then asked from the
    // driver.
    b = v4l2_buffer{};
    b.type = kCapture;
    b.memory = V4L2_MEMORY_DMABUF;
    ASSERT_EQ(ioctl(fd, VIDIOC_QUERYBUF, &b), 0);
    EXPECT_EQ(b.flags & V4L2_BUF_FLAG_QUEUED, 0u);
    // The NoDescriptor case gives -1, which leaves nothing to close.
    if (memory >= 0) ::close(memory);
}

// The sizes handed to shared_memory are half a frame and nothing at all: for a sizeimage of 1000,
// that is 500 and 0 bytes.
const Dmabuf_Refusal kDmabufRefusals[] = {
    {"NoDescriptor", [](uint32_t) { return -1; }},
    {"TooSmallForAFrame", [](uint32_t size) { return shared_memory(size / 2); }},
    {"EmptyMemory", [](uint32_t) { return shared_memory(0); }},
};
INSTANTIATE_TEST_SUITE_P(Refusals, Dmabuf_Refusal_Test, testing::ValuesIn(kDmabufRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Buffer_Memory_Test, TheMetadataNodeImportsNoDmabuf) {
    const int meta = ::open("/dev/video1", O_RDWR);
    ASSERT_GE(meta, 0);
    v4l2_requestbuffers r{};
    r.count = 1;
    r.type = V4L2_BUF_TYPE_META_CAPTURE;
    r.memory = V4L2_MEMORY_DMABUF;
    errno = 0;
    EXPECT_EQ(ioctl(meta, VIDIOC_REQBUFS, &r), -1);
    EXPECT_EQ(errno, EINVAL);
    // r started zeroed, so the USERPTR bit found below proves that the capabilities were filled in
    // although the request was refused; the missing DMABUF bit therefore means something.
    EXPECT_EQ(r.capabilities & V4L2_BUF_CAP_SUPPORTS_DMABUF, 0u);
    EXPECT_NE(r.capabilities & V4L2_BUF_CAP_SUPPORTS_USERPTR, 0u);
    ::close(meta);
}

struct Userptr_Refusal {
    const char* name;
    // memory is a writable block of sizeimage bytes from the test; cases that need other memory
    // ignore it and map their own.
    std::function<int(Buffer_Memory_Test&, std::vector<uint8_t>& memory)> call;
    int error;
};
void PrintTo(const Userptr_Refusal& c, std::ostream* os) { *os << c.name; }

class Userptr_Refusal_Test : public Buffer_Memory_Test,
                             public testing::WithParamInterface<Userptr_Refusal> {};

const Userptr_Refusal kUserptrRefusals[] = {
    {"NullPointer",
     [](Buffer_Memory_Test& t, std::vector<uint8_t>&) { return t.queue_user(0, nullptr, t.sizeimage); },
     EFAULT},
    {"InaccessibleMemory",
     [](Buffer_Memory_Test& t, std::vector<uint8_t>&) {
         // Held while asked, so that nothing else can come to live at the address meanwhile.
         void* m = mmap(nullptr, t.sizeimage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         const int result = t.queue_user(0, m, t.sizeimage);
         // munmap may change errno, so the queueing error is kept and put back for the test.
         const int error = errno;
         munmap(m, t.sizeimage);
         errno = error;
         return result;
     },
     EFAULT},
    {"ReadOnlyMemory",
     [](Buffer_Memory_Test& t, std::vector<uint8_t>&) {
         // The driver has to write frames into the memory, so pages that can be read but not
         // written are refused like inaccessible ones.
         void* m = mmap(nullptr, t.sizeimage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         const int result = t.queue_user(0, m, t.sizeimage);
         const int error = errno;
         munmap(m, t.sizeimage);
         errno = error;
         return result;
     },
     EFAULT},
    {"ShorterThanAFrame",
     [](Buffer_Memory_Test& t, std::vector<uint8_t>& memory) {
         // One byte short is the closest length that must be refused, since exactly sizeimage is
         // accepted in the frame test.
         return t.queue_user(0, memory.data(), t.sizeimage - 1);
     },
     EINVAL},
    {"MmapBufferOnAUserptrQueue",
     [](Buffer_Memory_Test& t, std::vector<uint8_t>&) { return t.queue_mmap(0); }, EINVAL},
    {"MappingAUserptrBuffer",
     [](Buffer_Memory_Test& t, std::vector<uint8_t>&) {
         v4l2_buffer b{};
         b.type = kCapture;
         b.memory = V4L2_MEMORY_USERPTR;
         b.index = 0;
         // Returns 0 on failure, so that a failed query is not mistaken for the expected refusal
         // of the mapping.
         if (ioctl(t.fd, VIDIOC_QUERYBUF, &b) != 0) return 0;
         void* m = mmap(nullptr, b.length, PROT_READ, MAP_SHARED, t.fd, 0);
         return m == MAP_FAILED ? -1 : 0;
     },
     EINVAL},
    {"CreateBufsOfMmapBesideUserptr",
     [](Buffer_Memory_Test& t, std::vector<uint8_t>&) {
         v4l2_create_buffers c{};
         c.count = 1;
         c.memory = V4L2_MEMORY_MMAP;
         c.format.type = kCapture;
         // Filled with the camera's current format, which leaves the memory type, different from
         // that of the USERPTR buffer already requested, as the reason for the refusal.
         ioctl(t.fd, VIDIOC_G_FMT, &c.format);
         return ioctl(t.fd, VIDIOC_CREATE_BUFS, &c);
     },
     EINVAL},
};

INSTANTIATE_TEST_SUITE_P(Refusals, Userptr_Refusal_Test, testing::ValuesIn(kUserptrRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Userptr_Refusal_Test, IsRefusedAndTheBufferStaysOut) {
    ASSERT_EQ(request(1, V4L2_MEMORY_USERPTR), 0);
    std::vector<uint8_t> memory(sizeimage);
    EXPECT_EQ(GetParam().call(*this, memory), -1);
    EXPECT_EQ(errno, GetParam().error);
    v4l2_buffer b{};
    b.type = kCapture;
    b.memory = V4L2_MEMORY_USERPTR;
    // Asks about index 0 after the refusal: a refused buffer must not have been left in the queue.
    ASSERT_EQ(ioctl(fd, VIDIOC_QUERYBUF, &b), 0);
    EXPECT_EQ(b.flags & V4L2_BUF_FLAG_QUEUED, 0u);
}

}  // namespace

namespace {

// The same cases from a process of a camera-service session: exported buffers are its memfds,
// USERPTR frames are copied into the program's memory by its client.
TEST(Buffer_Memory_Through_Service, EveryCasePassesThere) {
    // The filter names the suites above but not this one, so the process started here does not
    // start another. The patterns with the Refusals/ prefix match the parameterised suites, whose
    // names carry that prefix.
    const auto r =
        zelkora_test::rerun_under_service(R"({"cameras": [{"node": "/dev/video0"}]})",
                                          "Buffer_Memory_Test.*:Refusals/Export_Refusal_Test.*:Refusals/"
                                          "Userptr_Refusal_Test.*:Refusals/Dmabuf_Refusal_Test.*");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("[  FAILED  ]"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ]"), std::string::npos) << r.output;
}

}  // namespace
