#pragma once

#include <QtGlobal>

// The values MTP gives a special meaning in 32-bit fields that are otherwise handles, sizes or
// lengths. They all happen to be 0xFFFFFFFF, which is why each has a name of its own.
namespace kestrune::mtp {

// GetObjectHandles' parent for the objects at a storage's root. ObjectInfo gives such an object
// parent 0, and 0 asks GetObjectHandles for the whole storage.
inline constexpr quint32 rootParent = 0xFFFFFFFF;
// GetObjectHandles' (and GetObjectPropList's) storage for every storage at once.
inline constexpr quint32 allStorages = 0xFFFFFFFF;
// ObjectCompressedSize of a file of 4 GiB or more: the exact size is the ObjectSize property.
inline constexpr quint32 saturatedSize = 0xFFFFFFFF;
// A container length for a data phase too long for 32 bits: it ends with the transfer.
inline constexpr quint32 unknownLength = 0xFFFFFFFF;

} // namespace kestrune::mtp
