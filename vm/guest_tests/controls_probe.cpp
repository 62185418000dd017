// SPDX-License-Identifier: LicenseRef-zelkora
// Puts a capture node's controls through the V4L2 control ioctls and prints every answer, one
// line each: the listing, menus, reads, writes at and past the limits, the auto/manual
// relations and the extended requests' error reporting. Run in the guest against uvcvideo and
// under the launcher against the virtual camera, the two transcripts must be the same.
//   zelkora-controls-probe /dev/videoN
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives one open device through small helpers that each issue a control ioctl and print its
// outcome, failures included, so a refused request is recorded and does not stop the run. main
// opens the node, walks the controls with list(), then runs fixed sections whose order matters:
// writes change the camera, and later queries and reads show the state that earlier ones left. The
// ids found by the first walk are kept and read twice, near the start and at the end. The helpers
// share this descriptor, which main must set before calling them.
int fd = -1;

// "ok" or the errno's name, for lines that read the same on every libc.
std::string outcome(int rc) {
    if (rc == 0) return "ok";
    switch (errno) {
        case EINVAL:
            return "EINVAL";
        case EACCES:
            return "EACCES";
        case ERANGE:
            return "ERANGE";
        case EBUSY:
            return "EBUSY";
        case EIO:
            return "EIO";
        case EPERM:
            return "EPERM";
        case ENOSPC:
            return "ENOSPC";
        case EFAULT:
            return "EFAULT";
        case ENOTTY:
            return "ENOTTY";
        case EILSEQ:
            return "EILSEQ";
        case EPIPE:
            return "EPIPE";
        default:
            return "errno " + std::to_string(errno);
    }
}

void print_queryctrl(const char* what, uint32_t asked, int rc, const v4l2_queryctrl& q) {
    printf("%s 0x%08x: %s", what, asked, outcome(rc).c_str());
    // After a failure the struct holds no answer, so its fields stay out of the transcript.
    if (rc == 0)
        printf(" id=0x%08x type=%u name=\"%s\" min=%d max=%d step=%d def=%d flags=0x%x", q.id, q.type,
               reinterpret_cast<const char*>(q.name), q.minimum, q.maximum, q.step, q.default_value, q.flags);
    printf("\n");
}

void print_ext_query(uint32_t asked, int rc, const v4l2_query_ext_ctrl& q) {
    printf("query_ext_ctrl 0x%08x: %s", asked, outcome(rc).c_str());
    if (rc == 0) {
        // The kernel's 64-bit types may be long or long long depending on the platform. The casts
        // below make the arguments match the PRId64 and PRIu64 formats.
        printf(" id=0x%08x type=%u name=\"%s\" min=%" PRId64 " max=%" PRId64 " step=%" PRIu64 " def=%" PRId64
               " flags=0x%x elem_size=%u elems=%u dims=%u",
               q.id, q.type, q.name, static_cast<int64_t>(q.minimum), static_cast<int64_t>(q.maximum),
               static_cast<uint64_t>(q.step), static_cast<int64_t>(q.default_value), q.flags, q.elem_size,
               q.elems, q.nr_of_dims);
    }
    printf("\n");
}

// Walks the controls twice, first with the old query and then with the extended one. The first
// walk's results are returned; the second is just printed.
std::vector<v4l2_queryctrl> list() {
    std::vector<v4l2_queryctrl> found;
    v4l2_queryctrl q{};
    // The flag asks for the first control with an id above the given one. The driver writes the
    // found id into q.id, which seeds the next step: after 0x00980900 the loop asks for
    // 0x80980900. The first failing call ends the walk, and its line is printed too.
    for (uint32_t id = V4L2_CTRL_FLAG_NEXT_CTRL;; id = q.id | V4L2_CTRL_FLAG_NEXT_CTRL) {
        memset(&q, 0, sizeof(q));
        q.id = id;
        int rc = ioctl(fd, VIDIOC_QUERYCTRL, &q);
        print_queryctrl("queryctrl next", id, rc, q);
        if (rc != 0) break;
        found.push_back(q);
    }
    v4l2_query_ext_ctrl e{};
    // With both flags set, the walk also takes in compound controls, which the first loop passes
    // over. After 0x00980900 it asks for 0xc0980900.
    for (uint32_t id = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;;
         id = e.id | V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND) {
        memset(&e, 0, sizeof(e));
        e.id = id;
        int rc = ioctl(fd, VIDIOC_QUERY_EXT_CTRL, &e);
        print_ext_query(id, rc, e);
        if (rc != 0) break;
    }
    return found;
}

void query(uint32_t id) {
    v4l2_queryctrl q{};
    q.id = id;
    // The ioctl fills q while the arguments are evaluated. This works because q is passed by
    // reference; passed by value, it could be copied before the call filled it.
    print_queryctrl("queryctrl", id, ioctl(fd, VIDIOC_QUERYCTRL, &q), q);
}

void menu(uint32_t id, uint32_t index) {
    v4l2_querymenu m{};
    m.id = id;
    m.index = index;
    int rc = ioctl(fd, VIDIOC_QUERYMENU, &m);
    printf("querymenu 0x%08x %u: %s", id, index, outcome(rc).c_str());
    if (rc == 0)
        printf(" id=0x%08x index=%u name=\"%s\"", m.id, m.index, reinterpret_cast<const char*>(m.name));
    printf("\n");
}

void get(uint32_t id) {
    v4l2_control c{};
    c.id = id;
    // A recognisable filler: value=21845 on a successful line suggests that the call succeeded
    // without storing a value.
    c.value = 0x5555;
    int rc = ioctl(fd, VIDIOC_G_CTRL, &c);
    printf("g_ctrl 0x%08x: %s", id, outcome(rc).c_str());
    if (rc == 0) printf(" value=%d", c.value);
    printf("\n");
}

void set(uint32_t id, int32_t value) {
    v4l2_control c{};
    c.id = id;
    c.value = value;
    int rc = ioctl(fd, VIDIOC_S_CTRL, &c);
    // Prints c.value after the call, so an adjustment by the driver shows beside the requested
    // number. If -65 were clamped to -64, the line would read "-65: ok value=-64", and the read
    // below would add what the camera now reports.
    printf("s_ctrl 0x%08x %d: %s value=%d", id, value, outcome(rc).c_str(), c.value);
    c.value = 0x5555;
    if (ioctl(fd, VIDIOC_G_CTRL, &c) == 0) printf(" now=%d", c.value);
    printf("\n");
}

struct Item {
    uint32_t id;
    int32_t value;
};

// Sends the items as one request and prints them next to what came back. The items stay unchanged
// while the ioctl may rewrite the controls array, so both sets of numbers can be shown.
void ext(const char* name, unsigned long request, uint32_t which, std::vector<Item> items) {
    std::vector<v4l2_ext_control> controls(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        controls[i].id = items[i].id;
        controls[i].value = items[i].value;
    }
    v4l2_ext_controls c{};
    c.which = which;
    c.count = static_cast<uint32_t>(controls.size());
    c.controls = controls.empty() ? nullptr : controls.data();
    // Printed as 57005 if the call leaves the field alone, which sets that case apart from a real
    // index or count.
    c.error_idx = 0xDEAD;
    int rc = ioctl(fd, request, &c);
    printf("%s which=0x%08x [", name, which);
    for (size_t i = 0; i < items.size(); ++i)
        printf("%s0x%08x=%d", i ? " " : "", items[i].id, items[i].value);
    printf("]: %s error_idx=%u values=[", outcome(rc).c_str(), c.error_idx);
    for (size_t i = 0; i < controls.size(); ++i) printf("%s%d", i ? " " : "", controls[i].value);
    printf("]\n");
}

void g_ext(uint32_t which, std::vector<Item> items) {
    ext("g_ext_ctrls", VIDIOC_G_EXT_CTRLS, which, std::move(items));
}
void s_ext(uint32_t which, std::vector<Item> items) {
    ext("s_ext_ctrls", VIDIOC_S_EXT_CTRLS, which, std::move(items));
}
void try_ext(uint32_t which, std::vector<Item> items) {
    ext("try_ext_ctrls", VIDIOC_TRY_EXT_CTRLS, which, std::move(items));
}

// Literal ids, as videodev2.h defines them.
constexpr uint32_t kUserClass = 0x00980001, kCameraClass = 0x009a0001;
constexpr uint32_t kBrightness = 0x00980900, kContrast = 0x00980901, kSaturation = 0x00980902,
                   kHue = 0x00980903, kAutoWhiteBalance = 0x0098090c, kGamma = 0x00980910, kGain = 0x00980913,
                   kPowerLineFrequency = 0x00980918, kHueAuto = 0x00980919,
                   kWhiteBalanceTemperature = 0x0098091a, kSharpness = 0x0098091b,
                   kBacklightCompensation = 0x0098091c;
constexpr uint32_t kExposureAuto = 0x009a0901, kExposureAbsolute = 0x009a0902,
                   kExposureAutoPriority = 0x009a0903, kFocusAbsolute = 0x009a090a;
// With one of these as `which`, the request is meant for that class alone; 0 lets a request mix
// classes.
constexpr uint32_t kUser = 0x00980000, kCamera = 0x009a0000;  // which: V4L2_CTRL_CLASS_USER, _CAMERA

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s /dev/videoN\n", argv[0]);
        return 2;
    }
    fd = ::open(argv[1], O_RDWR);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    // Has to come before the first output to stdout. Line buffering pushes out each finished line
    // even into a pipe or file, so a run that hangs or dies still shows how far it got.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    printf("# listing\n");
    const std::vector<v4l2_queryctrl> controls = list();
    // Exact lookups without the next flag, including id 0, the class controls and the bare class
    // numbers.
    for (uint32_t id : {0u, kUserClass, kCameraClass, kHueAuto, kFocusAbsolute, 0x00980000u, 0x009a0000u})
        query(id);
    // Starts the next-control search from chosen ids, whereas list() continues from ids the driver
    // has just returned.
    for (uint32_t id :
         {kHueAuto | V4L2_CTRL_FLAG_NEXT_CTRL, kBacklightCompensation | V4L2_CTRL_FLAG_NEXT_CTRL,
          kExposureAutoPriority | V4L2_CTRL_FLAG_NEXT_CTRL, kUserClass | V4L2_CTRL_FLAG_NEXT_CTRL}) {
        v4l2_queryctrl q{};
        q.id = id;
        print_queryctrl("queryctrl next", id, ioctl(fd, VIDIOC_QUERYCTRL, &q), q);
    }

    printf("# menus\n");
    // Asks for five indexes of each control whatever its type, so gaps, indexes past the end and
    // controls without a menu show up as well.
    for (uint32_t id : {kPowerLineFrequency, kExposureAuto, kBrightness, kAutoWhiteBalance})
        for (uint32_t index = 0; index < 5; ++index) menu(id, index);
    menu(kExposureAuto, 0xFFFFFFFFu);

    printf("# values\n");
    for (const auto& q : controls) get(q.id);
    get(kHueAuto);

    printf("# integer limits and steps\n");
    set(kBrightness, -65);
    set(kBrightness, 65);
    set(kBrightness, -64);
    set(kBrightness, 7);
    set(kContrast, -1);
    set(kContrast, 65);
    set(kContrast, 0x7FFFFFFF);
    set(kContrast, 10);
    set(kSaturation, 129);
    set(kHue, -41);
    set(kHue, 40);
    set(kGamma, 0);
    set(kGamma, 501);
    set(kGain, 101);
    set(kSharpness, 7);
    set(kBacklightCompensation, 3);

    printf("# booleans and menus\n");
    set(kExposureAutoPriority, 2);
    set(kExposureAutoPriority, -1);
    set(kExposureAutoPriority, 0);
    set(kPowerLineFrequency, 3);
    set(kPowerLineFrequency, -1);
    set(kPowerLineFrequency, 2);
    set(kPowerLineFrequency, 0);
    set(kExposureAuto, 3);
    set(kExposureAuto, 2);
    set(kExposureAuto, 4);
    set(kExposureAuto, -1);
    set(kExposureAuto, 0);

    printf("# white balance: automatic, then manual\n");
    // Queried again after each switch of the automatic mode, because the dependent control's flags
    // can change with it.
    query(kWhiteBalanceTemperature);
    set(kAutoWhiteBalance, 1);
    query(kWhiteBalanceTemperature);
    set(kWhiteBalanceTemperature, 3000);
    // The same value as the write just above, now as a trial, so the two answers can be compared.
    try_ext(0, {{kWhiteBalanceTemperature, 3000}});
    set(kAutoWhiteBalance, 0);
    query(kWhiteBalanceTemperature);
    set(kWhiteBalanceTemperature, 3004);
    set(kWhiteBalanceTemperature, 3005);
    set(kWhiteBalanceTemperature, 1000);
    set(kWhiteBalanceTemperature, 9000);
    set(kAutoWhiteBalance, 5);
    query(kWhiteBalanceTemperature);
    get(kWhiteBalanceTemperature);

    printf("# exposure: automatic, then manual\n");
    query(kExposureAbsolute);
    set(kExposureAbsolute, 300);
    // Switches the mode ahead of the value that depends on it, within one request. The requests
    // below reverse or vary this order, and their differing values 260, 270 and 280 let the reads
    // tell which one took effect.
    s_ext(kCamera, {{kExposureAuto, 1}, {kExposureAbsolute, 300}});
    query(kExposureAbsolute);
    set(kExposureAbsolute, 0);
    set(kExposureAbsolute, 6000);
    set(kExposureAbsolute, 250);
    s_ext(kCamera, {{kExposureAbsolute, 260}, {kExposureAuto, 0}});
    s_ext(kCamera, {{kExposureAuto, 0}, {kExposureAbsolute, 270}});
    get(kExposureAbsolute);
    query(kExposureAbsolute);
    s_ext(kCamera, {{kExposureAbsolute, 280}, {kExposureAuto, 1}});
    get(kExposureAbsolute);
    set(kExposureAuto, 0);

    printf("# extended requests\n");
    g_ext(0, {{kBrightness, 0}, {kExposureAuto, 0}, {kGain, 0}});
    g_ext(kUser, {{kBrightness, 0}, {kContrast, 0}});
    g_ext(kUser, {{kBrightness, 0}, {kExposureAuto, 0}});
    g_ext(kCamera, {{kExposureAuto, 0}, {kExposureAbsolute, 0}});
    g_ext(V4L2_CTRL_WHICH_DEF_VAL, {{kBrightness, 0},
                                    {kPowerLineFrequency, 0},
                                    {kExposureAuto, 0},
                                    {kExposureAbsolute, 0},
                                    {kExposureAutoPriority, 0}});
    g_ext(V4L2_CTRL_WHICH_DEF_VAL, {{kBrightness, 0}, {kHueAuto, 0}});
    // The questionable id sits between two ordinary ones, so error_idx can tell its position, 1,
    // from the start and from the count, 3.
    g_ext(0, {{kBrightness, 0}, {kHueAuto, 0}, {kGain, 0}});
    g_ext(0, {{kBrightness, 0}, {kUserClass, 0}});
    g_ext(0, {});
    s_ext(0, {});
    // Brightness gets a different number in each of the following requests, so a later read shows
    // which of them last reached the camera.
    s_ext(0, {{kBrightness, 11}, {kContrast, 200}, {kGain, 50}});
    s_ext(0, {{kBrightness, 12}, {kHueAuto, 1}, {kGain, 51}});
    s_ext(0, {{kBrightness, 13}, {kPowerLineFrequency, 5}, {kGain, 52}});
    s_ext(0, {{kBrightness, 14}, {kExposureAuto, 3}, {kGain, 53}});
    s_ext(0, {{kBrightness, 15}, {kUserClass, 0}});
    s_ext(kUser, {{kBrightness, 16}, {kExposureAuto, 1}});
    s_ext(kCamera, {{kBrightness, 17}});
    s_ext(V4L2_CTRL_WHICH_DEF_VAL, {{kBrightness, 18}});
    // This and the next three requests place the temperature before, after and between changes of
    // the automatic mode, to show whether order inside a request matters.
    s_ext(0, {{kWhiteBalanceTemperature, 3500}, {kAutoWhiteBalance, 1}});
    s_ext(0, {{kAutoWhiteBalance, 1}, {kWhiteBalanceTemperature, 3600}});
    s_ext(0, {{kAutoWhiteBalance, 0}, {kWhiteBalanceTemperature, 3700}, {kAutoWhiteBalance, 1}});
    s_ext(0, {{kAutoWhiteBalance, 1}, {kWhiteBalanceTemperature, 3800}, {kAutoWhiteBalance, 0}});
    // Sent along the chain in the order of the descriptors' bits, not of the request.
    s_ext(0, {{kBrightness, 20}, {kWhiteBalanceTemperature, 3100}, {kAutoWhiteBalance, 0}, {kGain, 21}});
    get(kBrightness);
    get(kWhiteBalanceTemperature);
    get(kAutoWhiteBalance);
    get(kGain);
    s_ext(0, {{kGain, 22}, {kExposureAuto, 1}, {kExposureAbsolute, 400}, {kBrightness, 23}});
    get(kGain);
    get(kBrightness);
    get(kExposureAuto);
    get(kExposureAbsolute);
    // Names one control twice with different values; the closing reads show whether 24, 25 or
    // neither stayed.
    s_ext(0, {{kBrightness, 24}, {kBrightness, 25}, {kContrast, 26}});
    s_ext(0, {{kExposureAuto, 1}, {kExposureAuto, 0}});
    s_ext(0, {{kAutoWhiteBalance, 0}, {kWhiteBalanceTemperature, 5000}});
    get(kWhiteBalanceTemperature);
    // Trials should leave the camera as it was, so none of these values should turn up in the
    // closing reads because of them.
    try_ext(0, {{kBrightness, 99}, {kContrast, 99}, {kPowerLineFrequency, 9}});
    try_ext(0, {{kBrightness, 99}, {kHueAuto, 0}});
    try_ext(0, {{kBrightness, 99}, {kUserClass, 0}});
    try_ext(kUser, {{kBrightness, 99}, {kExposureAuto, 1}});
    try_ext(kCamera, {{kExposureAuto, 3}});
    try_ext(0, {{kBrightness, 99}, {kContrast, -5}, {kExposureAbsolute, 9999}});
    try_ext(V4L2_CTRL_WHICH_DEF_VAL, {{kBrightness, 0}});
    // Turns the automatic mode on in the same trial. The next line tries the temperature alone,
    // showing whether the request's own mode change counts.
    try_ext(0, {{kAutoWhiteBalance, 1}, {kWhiteBalanceTemperature, 3900}});
    try_ext(0, {{kWhiteBalanceTemperature, 3900}});

    printf("# after\n");
    for (const auto& q : controls) get(q.id);
    list();
    ::close(fd);
    // Refused ioctls do not affect the exit status; it reports just bad usage (2) or a failed open
    // (1). The verdict lies in comparing transcripts.
    return 0;
}
