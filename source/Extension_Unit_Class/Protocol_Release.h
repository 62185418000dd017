// SPDX-License-Identifier: LicenseRef-zelkora
// Who must let go of a protocol object before Delete_Extension_Unit destroys it: the
// enumeration's instance table, which hands objects out and keeps their descriptors, names
// itself here when it is made, so that the factory below it needs to know nothing of it.
#ifndef ZELKORA_PROTOCOL_RELEASE_H
#define ZELKORA_PROTOCOL_RELEASE_H

class Extension_Unit_Base_Protocol;

namespace zelkora {

using Protocol_Release = void (*)(const Extension_Unit_Base_Protocol* object);

// Called with each object Delete_Extension_Unit is given, before it is destroyed; null: none.
void set_protocol_release(Protocol_Release release);

}  // namespace zelkora

#endif
