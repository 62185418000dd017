// SPDX-License-Identifier: LicenseRef-zelkora
// The program's descriptors of open node files.
#include "driver/Descriptor_Table.h"

#include <set>

namespace vcam {

std::shared_ptr<Open_File> Descriptor_Table::find(int fd) const {
    auto it = files_.find(fd);
    return it == files_.end() ? nullptr : it->second;
}

void Descriptor_Table::add(int fd, std::shared_ptr<Open_File> file) {
    files_[fd] = std::move(file);
    track(fd, true);
}

std::shared_ptr<Open_File> Descriptor_Table::remove(int fd) {
    auto it = files_.find(fd);
    if (it == files_.end()) return nullptr;
    // Moved out before the erase, so the open file outlives its entry: the caller may now hold the
    // last reference.
    std::shared_ptr<Open_File> file = std::move(it->second);
    files_.erase(it);
    track(fd, false);
    return file;
}

int Descriptor_Table::other_descriptor(const std::shared_ptr<Open_File>& file) const {
    int other_fd = -1;
    // The descriptor being closed must be removed first, or it could be the answer itself. With
    // several left, the highest number wins.
    for (auto& [other, held] : files_)
        if (held == file) other_fd = other;
    return other_fd;
}

int Descriptor_Table::waiting_calls() const {
    std::set<const Open_File*> files;
    int calls = 0;
    // Descriptors 5 and 6 on one file with two waiters add 2, not 4.
    for (auto& [fd, file] : files_)
        if (files.insert(file.get()).second) calls += file->waiters;
    return calls;
}

void Descriptor_Table::track(int fd, bool owned) {
    // A descriptor out of range is known only to files_. The release store pairs with the acquire
    // load in tracked().
    if (trackable(fd)) owned_[fd].store(owned, std::memory_order_release);
}

}  // namespace vcam
