// The process's handle table: what a Windows HANDLE refers to in the stand-in.
#pragma once

#include <memory>

#include "standin/win32.h"

namespace standin {

class KernelObject {
public:
    virtual ~KernelObject() = default;
};

// Adds an object to the table and returns its new handle (never null, never
// INVALID_HANDLE_VALUE).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object a handle refers to, or null for a closed or unknown handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class Object>
std::shared_ptr<Object> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<Object>(LookupHandle(handle));
}

// Removes a handle; false when it was not in the table.
bool RemoveHandle(HANDLE handle);

}  // namespace standin
