// SPDX-License-Identifier: LicenseRef-zelkora
// The camera's media graph as the media controller core answers for it: ids of one counter
// with the object type in the top byte, data links along the UVC chain, interface links from
// each video node to its entity.
#include "driver/Media_Device.h"

#include <linux/media.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/Call_Failure.h"
#include "driver/User_Memory.h"

namespace vcam {

namespace {

// The object types of media graph ids.
constexpr uint32_t kEntityType = 0, kPadType = 1, kLinkType = 2, kInterfaceType = 3;
// Packed as major, minor and patch: 6.1.0 gives 0x060100.
constexpr uint32_t kKernelVersion = (6u << 16) | (1u << 8) | 0u;  // what the capability query reports too
constexpr uint32_t kFixedLink = MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE;

// N comes from the field itself, so a long text is cut to N - 1 characters and still terminated.
// The same entity name can therefore be cut shorter by ENUM_ENTITIES (32 bytes) than by G_TOPOLOGY
// (64 bytes).
template <size_t N>
void put_text(char (&field)[N], const std::string& text) {
    snprintf(field, N, "%s", text.c_str());
}

}  // namespace

Media_Device::Media_Device(const Media_Description& d) : description_(d) {
    // Ids in uvcvideo's order of registration: each video node with its interface and the
    // interface's link, then the pads of the chain (walked from the video node back to the
    // camera terminal), then the data links in the same walk.
    const uint32_t video = add_entity(d.model, MEDIA_ENT_F_IO_V4L, MEDIA_ENT_FL_DEFAULT, true, d.video_minor);
    interfaces_.push_back({next_id(kInterfaceType), d.video_minor});
    links_.push_back(
        {next_id(kLinkType), interfaces_.back().id, video, kFixedLink | MEDIA_LNK_FL_INTERFACE_LINK});
    if (d.has_metadata) {
        // The metadata node's entity carries no pads: no data flows to it along the chain. It
        // has the capture node's name, as uvcvideo gives both nodes the camera's.
        const uint32_t meta = add_entity(d.model, MEDIA_ENT_F_IO_V4L, 0, true, d.metadata_minor);
        interfaces_.push_back({next_id(kInterfaceType), d.metadata_minor});
        links_.push_back(
            {next_id(kLinkType), interfaces_.back().id, meta, kFixedLink | MEDIA_LNK_FL_INTERFACE_LINK});
    }
    const uint32_t video_sink = add_pad(video, MEDIA_PAD_FL_SINK);
    // Sink pads first, the source pad last; the camera terminal has only its source.
    std::vector<uint32_t> sinks(d.chain.size()), sources(d.chain.size());
    for (size_t i = d.chain.size(); i-- > 0;) {
        const uint32_t unit = add_entity(d.chain[i].name, d.chain[i].function, 0, false, 0);
        if (i > 0) sinks[i] = add_pad(unit, MEDIA_PAD_FL_SINK);
        sources[i] = add_pad(unit, MEDIA_PAD_FL_SOURCE);
    }
    // Each link has a back link on its sink's side, which takes an id of its own but is not listed.
    auto link = [this](uint32_t source_pad, uint32_t sink_pad) {
        links_.push_back({next_id(kLinkType), source_pad, sink_pad, kFixedLink | MEDIA_LNK_FL_DATA_LINK});
        next_id(kLinkType);
    };
    if (!d.chain.empty()) link(sources.back(), video_sink);
    for (size_t i = d.chain.size(); i-- > 1;) link(sources[i - 1], sinks[i]);
}

// Returns the id and not a reference, because a later push_back may move the entities.
uint32_t Media_Device::add_entity(const std::string& name, uint32_t function, uint32_t flags, bool devnode,
                                  unsigned minor) {
    entities_.push_back({next_id(kEntityType), name, function, flags, devnode, minor, {}});
    return entities_.back().id;
}

uint32_t Media_Device::add_pad(uint32_t entity_id, uint32_t flags) {
    for (Entity& e : entities_) {
        if (e.id != entity_id) continue;
        // The index is the number of pads the entity has so far, so the order of add_pad calls
        // decides it.
        pads_.push_back({next_id(kPadType), entity_id, flags, static_cast<uint32_t>(e.pads.size())});
        e.pads.push_back(pads_.back().id);
        return pads_.back().id;
    }
    return 0;
}

// Null for an unknown id, which enum_links relies on: it passes in whatever number the program
// gave.
const Media_Device::Entity* Media_Device::entity(uint32_t id) const {
    for (const Entity& e : entities_)
        if (e.id == id) return &e;
    return nullptr;
}

// Finds pads only. The source of an interface link is an interface id, so callers test the link
// type before they look it up.
const Media_Device::Pad* Media_Device::pad(uint32_t id) const {
    for (const Pad& p : pads_)
        if (p.id == id) return &p;
    return nullptr;
}

int Media_Device::ioctl(unsigned long request, void* arg, const Caller_Context& caller) const {
    int (Media_Device::*handler)(void*, const Caller_Context&) const = nullptr;
    switch (request) {
        case MEDIA_IOC_DEVICE_INFO:
            handler = &Media_Device::device_info;
            break;
        case MEDIA_IOC_G_TOPOLOGY:
            handler = &Media_Device::topology;
            break;
        case MEDIA_IOC_ENUM_ENTITIES:
            handler = &Media_Device::enum_entities;
            break;
        case MEDIA_IOC_ENUM_LINKS:
            handler = &Media_Device::enum_links;
            break;
        case MEDIA_IOC_SETUP_LINK:
            handler = &Media_Device::setup_link;
            break;
        default:
            return fail(ENOTTY);
    }
    if (!user_memory_ok(arg, _IOC_SIZE(request), true)) return fail(EFAULT);
    return (this->*handler)(arg, caller);
}

int Media_Device::device_info(void* arg, const Caller_Context&) const {
    auto* info = static_cast<media_device_info*>(arg);
    memset(info, 0, sizeof(*info));
    put_text(info->driver, "uvcvideo");
    put_text(info->model, description_.model);
    put_text(info->serial, description_.serial);
    put_text(info->bus_info, description_.bus_info);
    info->media_version = kKernelVersion;
    info->driver_version = kKernelVersion;
    info->hw_revision = description_.hw_revision;
    return 0;
}

int Media_Device::topology(void* arg, const Caller_Context& caller) const {
    auto* t = static_cast<media_v2_topology*>(arg);
    // Each array the caller gives must hold all of its kind, or nothing is copied.
    auto copy_out = [&caller](uint64_t to, uint32_t room, const auto& items) -> int {
        if (to == 0) return 0;
        if (room < items.size()) return ENOSPC;
        if (!copy_to_user(caller, reinterpret_cast<void*>(to), items.data(), items.size() * sizeof(items[0])))
            return EFAULT;
        return 0;
    };
    std::vector<media_v2_entity> entities;
    for (const Entity& e : entities_) {
        media_v2_entity out{};
        out.id = e.id;
        put_text(out.name, e.name);
        out.function = e.function;
        out.flags = e.flags;
        entities.push_back(out);
    }
    std::vector<media_v2_interface> interfaces;
    for (const Interface& i : interfaces_) {
        media_v2_interface out{};
        out.id = i.id;
        out.intf_type = MEDIA_INTF_T_V4L_VIDEO;
        out.devnode.major = 81;
        out.devnode.minor = i.minor;
        interfaces.push_back(out);
    }
    std::vector<media_v2_pad> pads;
    for (const Pad& p : pads_) {
        media_v2_pad out{};
        out.id = p.id;
        out.entity_id = p.entity;
        out.flags = p.flags;
        out.index = p.index;
        pads.push_back(out);
    }
    std::vector<media_v2_link> links;
    for (const Link& l : links_) {
        media_v2_link out{};
        out.id = l.id;
        out.source_id = l.source;
        out.sink_id = l.sink;
        out.flags = l.flags;
        links.push_back(out);
    }
    for (int error : {copy_out(t->ptr_entities, t->num_entities, entities),
                      copy_out(t->ptr_interfaces, t->num_interfaces, interfaces),
                      copy_out(t->ptr_pads, t->num_pads, pads), copy_out(t->ptr_links, t->num_links, links)})
        if (error != 0) return fail(error);
    t->topology_version = 0;  // the graph never changes
    t->num_entities = static_cast<uint32_t>(entities.size());
    t->num_interfaces = static_cast<uint32_t>(interfaces.size());
    t->num_pads = static_cast<uint32_t>(pads.size());
    t->num_links = static_cast<uint32_t>(links.size());
    t->reserved1 = t->reserved2 = t->reserved3 = t->reserved4 = 0;
    return 0;
}

int Media_Device::enum_entities(void* arg, const Caller_Context&) const {
    auto* desc = static_cast<media_entity_desc*>(arg);
    const bool next = (desc->id & MEDIA_ENT_ID_FLAG_NEXT) != 0;
    const uint32_t id = desc->id & ~MEDIA_ENT_ID_FLAG_NEXT;
    const Entity* found = nullptr;
    for (const Entity& e : entities_) {
        if (next ? e.id > id && (found == nullptr || e.id < found->id) : e.id == id) found = &e;
    }
    if (found == nullptr) return fail(EINVAL);
    memset(desc, 0, sizeof(*desc));
    desc->id = found->id;
    put_text(desc->name, found->name);
    desc->type = found->function;
    // The media core's answer for functions outside the old numbering: older media-ctl releases
    // could only place those two kinds.
    if (found->function < MEDIA_ENT_F_OLD_BASE || found->function > MEDIA_ENT_F_TUNER)
        desc->type = found->devnode ? (found->function == MEDIA_ENT_F_IO_V4L ? found->function
                                                                             : MEDIA_ENT_T_DEVNODE_UNKNOWN)
                                    : MEDIA_ENT_F_V4L2_SUBDEV_UNKNOWN;
    desc->flags = found->flags;
    desc->pads = static_cast<uint16_t>(found->pads.size());
    for (const Link& l : links_) {
        const Pad* source =
            (l.flags & MEDIA_LNK_FL_LINK_TYPE) == MEDIA_LNK_FL_DATA_LINK ? pad(l.source) : nullptr;
        if (source != nullptr && source->entity == found->id) ++desc->links;  // the links out of it
    }
    if (found->devnode) {
        desc->dev.major = 81;
        desc->dev.minor = found->minor;
    }
    return 0;
}

int Media_Device::enum_links(void* arg, const Caller_Context& caller) const {
    auto* request = static_cast<media_links_enum*>(arg);
    const Entity* e = entity(request->entity);
    if (e == nullptr) return fail(EINVAL);
    if (request->pads != nullptr) {
        for (size_t i = 0; i < e->pads.size(); ++i) {
            const Pad& p = *pad(e->pads[i]);
            media_pad_desc out{};
            out.entity = p.entity;
            out.index = static_cast<uint16_t>(p.index);
            out.flags = p.flags;
            if (!copy_to_user(caller, request->pads + i, &out, sizeof(out))) return fail(EFAULT);
        }
    }
    if (request->links != nullptr) {
        size_t n = 0;
        for (const Link& l : links_) {
            if ((l.flags & MEDIA_LNK_FL_LINK_TYPE) != MEDIA_LNK_FL_DATA_LINK) continue;
            const Pad& source = *pad(l.source);
            const Pad& sink = *pad(l.sink);
            if (source.entity != e->id) continue;
            media_link_desc out{};
            out.source = {source.entity, static_cast<uint16_t>(source.index), source.flags, {}};
            out.sink = {sink.entity, static_cast<uint16_t>(sink.index), sink.flags, {}};
            out.flags = l.flags & ~MEDIA_LNK_FL_LINK_TYPE;
            if (!copy_to_user(caller, request->links + n++, &out, sizeof(out))) return fail(EFAULT);
        }
    }
    memset(request->reserved, 0, sizeof(request->reserved));
    return 0;
}

// The media core's answer, though every link of a UVC graph is immutable: the link must exist
// between the two pads named, and the request may only restate its flags.
int Media_Device::setup_link(void* arg, const Caller_Context&) const {
    auto* request = static_cast<media_link_desc*>(arg);
    // The entities are looked up as the core does, MEDIA_ENT_ID_FLAG_NEXT included.
    auto find = [this](uint32_t id) -> const Entity* {
        const bool next = (id & MEDIA_ENT_ID_FLAG_NEXT) != 0;
        id &= ~MEDIA_ENT_ID_FLAG_NEXT;
        for (const Entity& e : entities_)
            if (next ? e.id > id : e.id == id) return &e;
        return nullptr;
    };
    const Entity* source = find(request->source.entity);
    const Entity* sink = find(request->sink.entity);
    if (source == nullptr || sink == nullptr) return fail(EINVAL);
    if (request->source.index >= source->pads.size() || request->sink.index >= sink->pads.size())
        return fail(EINVAL);
    const Link* found = nullptr;
    for (const Link& l : links_)
        if ((l.flags & MEDIA_LNK_FL_LINK_TYPE) == MEDIA_LNK_FL_DATA_LINK &&
            l.source == source->pads[request->source.index] && l.sink == sink->pads[request->sink.index])
            found = &l;
    if (found == nullptr) return fail(EINVAL);
    memset(request->reserved, 0, sizeof(request->reserved));
    if ((found->flags & ~MEDIA_LNK_FL_ENABLED) != (request->flags & ~MEDIA_LNK_FL_ENABLED))
        return fail(EINVAL);
    // An immutable link is left as it is: the request succeeds only when it changes nothing.
    return found->flags == request->flags ? 0 : fail(EINVAL);
}

}  // namespace vcam
