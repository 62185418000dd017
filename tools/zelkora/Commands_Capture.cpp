// SPDX-License-Identifier: LicenseRef-zelkora
// capture: N frames of one camera into a folder, each in a file of its own that was not there.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Camera_Session.h"
#include "Exit_Codes.h"
#include "Files.h"
#include "Frame_Capture.h"
#include "Output.h"
#include "base/Unique_Fd.h"

namespace zelkora_tool {

namespace {

// Deliveries the capture may miss before it gives up.
constexpr unsigned kMissesPerFrame = 10;
// Buffers the driver fills while a frame is written out.
constexpr uint32_t kBuffers = 4;

// These initial values are the command's defaults: an option that is not given leaves its member
// untouched. Size stays text until run_capture splits it.
struct Capture_Args {
    std::string folder;
    unsigned count = 1;
    std::string format = "mjpeg";
    std::string size = "640x480";
};

// A new file FOLDER/frame-NNNN.EXT: the first number whose name is free.
zelkora::Unique_Fd create_frame_file(const std::string& folder, const std::string& extension,
                                     unsigned& number, std::string& path) {
    // Number and path are also results: on success they hold the number and name of the file just
    // created. For any error but a taken name the descriptor comes back invalid, with errno
    // telling why.
    for (;; ++number) {
        char name[32];
        snprintf(name, sizeof(name), "/frame-%04u.%s", number, extension.c_str());
        path = folder + name;
        // O_EXCL makes the test for a free name and the creation one step, so two captures into
        // the same folder cannot take the same file.
        zelkora::Unique_Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        // Only a taken name moves on to the next number. Any other error, such as a folder without
        // write permission, would repeat for each number and never end the loop.
        if (fd.valid() || errno != EEXIST) return fd;
    }
}

// One write may take only part of the data. If 65536 of 100000 bytes go out first, the next round
// starts at offset 65536 with 34464 left. An empty buffer succeeds without a write.
bool write_all(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure too, since repeating it could loop forever.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int run_capture(const Options& options, const Capture_Args& a) {
    size_t x = a.size.find('x');
    if (x == std::string::npos)
        throw Tool_Error(kExitUsage, "frame size \"" + a.size + "\" is not WIDTHxHEIGHT");
    unsigned width = parse_number(a.size.substr(0, x), 0xFFFF, "frame width");
    unsigned height = parse_number(a.size.substr(x + 1), 0xFFFF, "frame height");
    if (width == 0 || height == 0)
        throw Tool_Error(kExitUsage, "frame size \"" + a.size + "\" is not WIDTHxHEIGHT");
    if (a.count == 0) throw Tool_Error(kExitUsage, "a capture takes at least one frame");
    std::string node;
    {
        Session session;
        node = session.select_one(options).node();
    }
    // The node the selection names, whatever its number: on uvcvideo's layout of a capture and a
    // metadata node per camera, the second camera is /dev/video2.
    std::string op = node + ": capture";
    if (mkdir(a.folder.c_str(), 0755) != 0 && errno != EEXIST)
        throw Tool_Error(kExitFailed, op + ": cannot create " + a.folder + ": " + strerror(errno));
    const bool mjpeg = a.format == "mjpeg";
    nlohmann::json doc = document("capture");
    std::string text;
    {
        Frame_Capture capture(node, op);
        uint32_t got_width = width, got_height = height;
        if (!capture.set_format(mjpeg ? V4L2_PIX_FMT_MJPEG : V4L2_PIX_FMT_YUYV, got_width, got_height))
            throw Tool_Error(kExitFailed, op + ": the camera refuses " + a.size + " " + a.format);
        if (!capture.start(kBuffers)) throw Tool_Error(kExitFailed, op + ": the stream does not start");

        doc["node"] = node;
        doc["format"] = a.format;
        doc["width"] = got_width;
        doc["height"] = got_height;
        doc["files"] = nlohmann::json::array();
        unsigned number = 0, misses = 0;
        while (doc["files"].size() < a.count) {
            const uint8_t* frame = nullptr;
            uint32_t bytes = 0;
            if (!capture.next(frame, bytes)) {
                if (++misses > kMissesPerFrame * a.count)
                    throw Tool_Error(kExitFailed, op + ": the camera delivers no frames");
                continue;
            }
            std::string path;
            zelkora::Unique_Fd fd = create_frame_file(a.folder, mjpeg ? "mjpg" : "yuyv", number, path);
            bool ok = fd.valid() && write_all(fd.get(), frame, bytes);
            ok = fd.valid() && fd.close() == 0 && ok;
            capture.give_back();
            if (!ok) throw Tool_Error(kExitFailed, op + ": cannot write " + path + ": " + strerror(errno));
            doc["files"].push_back({{"file", path}, {"size", bytes}});
            text += path + ": " + std::to_string(bytes) + " bytes\n";
            ++number;
        }
    }
    emit(options, doc, text);
    return kExitSuccess;
}

}  // namespace

void add_capture_commands(CLI::App& app, Command_Set& set) {
    Options& options = set.options;
    // Shared with the callback, which runs after parsing, when this function has long returned.
    auto args = std::make_shared<Capture_Args>();
    auto* capture = app.add_subcommand(
        "capture", "Save frames into a folder (frame-NNNN.mjpg/.yuyv, never replacing a file)");
    capture->add_option("folder", args->folder, "Folder (created when missing)")->required();
    capture->add_option("-n,--count", args->count, "Frames to save (default 1)");
    capture->add_option("--format", args->format, "mjpeg (default) or yuyv")
        ->check(CLI::IsMember({"mjpeg", "yuyv"}));
    capture->add_option("--size", args->size, "Frame size WIDTHxHEIGHT (default 640x480)");
    set.add(capture, [&options, args] { return run_capture(options, *args); });
}

}  // namespace zelkora_tool
