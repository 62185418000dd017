// SPDX-License-Identifier: LicenseRef-zelkora
/* USB video device enumeration: video4linux nodes, their USB identity, one protocol object per camera. */
#ifndef ZELKORA_USB_VIDEO_ENUM_H
#define ZELKORA_USB_VIDEO_ENUM_H

#include <stdint.h>
#include "zelkora_export.h"

struct udev;
struct udev_monitor;

/* The information record of one video node. Texts are zero-terminated, cut to 255 characters. */
typedef struct _v4l2_dev_sys_data_t {
    char device[256];   /* node path */
    char name[256];     /* card text of the capability query */
    char driver[256];   /* driver text of the capability query */
    char location[256]; /* bus_info text of the capability query */
    uint32_t vendor;    /* USB "idVendor", hexadecimal */
    uint32_t product;   /* USB "idProduct", hexadecimal */
    int32_t valid;      /* 1 */
    int32_t current;    /* 0 */
    uint64_t busnum;    /* USB "busnum", decimal */
    uint64_t devnum;    /* USB "devnum", decimal */
    uint16_t Vid;
    uint16_t Pid;
    uint16_t Bcd; /* "bcdDevice" read as a decimal number: "0100" gives 100 */
    char iManufacturer[256];
    char iProduct[256];
    char iSerialNumber[256];
    char Device_Path[256]; /* node path again; empty without USB parent */
} v4l2_dev_sys_data_t, *p_V4l2_dev_sys_data_t;

/* The enumeration state; also the result of the standalone listing. */
typedef struct _v4l2_device_list_t {
    struct udev* udev;
    struct udev_monitor* udev_mon; /* never created */
    uint32_t udev_fd;              /* never set */
    v4l2_dev_sys_data_t* list_devices;
    uint32_t num_devices;
} v4l2_device_list_t;

#ifdef __cplusplus
extern "C" {
#endif

/* Lists every video node that answers the capability query, without chip detection.
   The caller owns the result and releases it with Usb_Video_Dev_Enum_Free. */
ZELKORA_API v4l2_device_list_t* Usb_Video_Dev_Enum(void);
/* Releases a result of Usb_Video_Dev_Enum (its records and its udev context); null is fine. */
ZELKORA_API void Usb_Video_Dev_Enum_Free(v4l2_device_list_t* list);

#ifdef __cplusplus
}

#include <list>

class Extension_Unit_Base_Protocol;

// A doubly linked list with positional access (walks from the front). Callers keep the
// index below size().
template <typename T>
class List_Container : public std::list<T> {
public:
    List_Container() = default;
    List_Container(const List_Container&) = default;
    List_Container& operator=(const List_Container& other) {
        if (this != &other) std::list<T>::assign(other.begin(), other.end());
        return *this;
    }
    T& operator[](uint32_t index) {
        auto it = this->begin();
        for (uint32_t i = 0; i < index; ++i) ++it;
        return *it;
    }
};

// The result of one enumeration: its state and one record per camera found.
class ZELKORA_API Dev_Message {
public:
    Dev_Message();
    virtual ~Dev_Message();

    v4l2_device_list_t S_V4L2_Device_List_Index;
    List_Container<v4l2_dev_sys_data_t> V4l2_dev_message;
};

// One enumeration, run by the constructor. Appends one protocol object per camera found to
// `exunit_list`, in the order of the records.
//
// Descriptors: a protocol object's channels must keep reaching the camera they were made
// for, whatever else the process opens. The enumeration therefore hands every protocol
// object to a process-wide table of camera instances, keyed by USB identity (busnum,
// devnum, node path, bus text). A new instance keeps the enumeration's descriptor as its
// own; a known one reuses its protocol object (no chip detection, the probing descriptor is
// closed); an instance that a later enumeration no longer sees (it left or restarted,
// which gives it a new devnum) has its descriptor closed and its channels pointed at -1, so
// that a stale handle fails with EBADF instead of talking to an unrelated file. The table
// keeps every protocol object alive for the process's lifetime, since device points may
// still hold them; callers must not delete objects that an enumeration handed out.
class ZELKORA_API USB_Video_Enum {
public:
    explicit USB_Video_Enum(List_Container<Extension_Unit_Base_Protocol*>* exunit_list);

    Dev_Message C_Dev_Mes;
};
#endif

#endif
