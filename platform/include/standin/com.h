// Stand-in for COM basics: GUIDs, IUnknown, interface ids, ComPtr.
#pragma once

#include <type_traits>
#include <utility>

#include "standin/win32.h"

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using REFIID = const IID&;
using REFGUID = const GUID&;
using LPCGUID = const GUID*;

// Comparing bytes works because the fields take 4 + 2 + 2 + 8 = 16 bytes and leave no padding.
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }

// Every stand-in interface names its id with this; the ids are our own.
#define STANDIN_INTERFACE_ID(d1, d2, d3, ...)                     \
    static constexpr GUID InterfaceId() { return GUID{d1, d2, d3, {__VA_ARGS__}}; }

struct IUnknown {
    // A derived interface hides this function with its own, so the static type decides which id
    // UuidOf returns.
    STANDIN_INTERFACE_ID(0x00000000, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    // Protected and not virtual, so an object cannot be deleted through an IUnknown pointer; its
    // lifetime ends through Release.
    ~IUnknown() = default;
};

namespace standin {

template <class Interface>
constexpr GUID UuidOf() {
    // Reference and const are stripped because decltype(**p) on an interface pointer's address
    // yields a reference type.
    return std::remove_cv_t<std::remove_reference_t<Interface>>::InterfaceId();
}

template <class Interface>
void** PpvArgs(Interface** pointer) {
    // Without this check the cast below would accept a pointer to any type.
    static_assert(std::is_base_of_v<IUnknown, Interface>, "IID_PPV_ARGS needs an interface pointer");
    return reinterpret_cast<void**>(pointer);
}

}  // namespace standin

namespace Microsoft::WRL {

template <class T>
class ComPtr;

// What taking the address of a ComPtr yields: the held object is released
// first, as with the platform's ComPtr.
template <class T>
class ComPtrRef {
public:
    explicit ComPtrRef(ComPtr<T>* owner) : _owner(owner) {}
    // The release happens at this conversion, not when & is applied, so the held object can still
    // be read through operator* before then.
    operator T**() const { return _owner->ReleaseAndGetAddressOf(); }
    operator void**() const { return reinterpret_cast<void**>(_owner->ReleaseAndGetAddressOf()); }
    // Makes **(&ptr) name the interface type, which IID_PPV_ARGS relies on for a ComPtr.
    T* operator*() const { return _owner->Get(); }

private:
    ComPtr<T>* _owner;
};

}  // namespace Microsoft::WRL

namespace standin {

// Chosen for IID_PPV_ARGS(&comPtr); the return converts through operator void**, which empties the
// ComPtr.
template <class Interface>
void** PpvArgs(Microsoft::WRL::ComPtrRef<Interface> reference) {
    return reference;
}

}  // namespace standin

// GCC's __typeof__ takes a type as well as an expression, as __uuidof does.
#define __uuidof(typeOrExpression) ::standin::UuidOf<__typeof__(typeOrExpression)>()
// Expands to two arguments, id and address. The first use of pointer sits in decltype and is not
// evaluated, so side effects happen once.
#define IID_PPV_ARGS(pointer) ::standin::UuidOf<decltype(**(pointer))>(), ::standin::PpvArgs(pointer)

namespace Microsoft::WRL {

template <class T>
class ComPtr {
public:
    using InterfaceType = T;

    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Adds a reference of its own; the caller still owns the one it had. Attach takes over a
    // reference instead.
    ComPtr(T* pointer) : _pointer(pointer) { InternalAddRef(); }
    ComPtr(const ComPtr& other) : _pointer(other._pointer) { InternalAddRef(); }
    ComPtr(ComPtr&& other) noexcept : _pointer(std::exchange(other._pointer, nullptr)) {}
    // Takes part just where U* converts to T*, as from a derived interface to its base.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(const ComPtr<U>& other) : _pointer(other.Get()) {
        InternalAddRef();
    }
    ~ComPtr() { InternalRelease(); }

    ComPtr& operator=(const ComPtr& other) {
        // The temporary adds the new reference before its destructor drops the old one, so
        // self-assignment cannot destroy the object.
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(T* pointer) {
        ComPtr(pointer).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }

    T* Get() const { return _pointer; }
    T* operator->() const { return _pointer; }
    explicit operator bool() const { return _pointer != nullptr; }
    ComPtrRef<T> operator&() { return ComPtrRef<T>(this); }

    T* const* GetAddressOf() const { return &_pointer; }
    // Does not release, unlike & and ReleaseAndGetAddressOf, so a pointer written through it
    // replaces the held one without dropping its reference.
    T** GetAddressOf() { return &_pointer; }
    T** ReleaseAndGetAddressOf() {
        InternalRelease();
        return &_pointer;
    }
    ULONG Reset() { return InternalRelease(); }
    // The caller takes over the reference and must release it.
    T* Detach() { return std::exchange(_pointer, nullptr); }
    void Attach(T* pointer) {
        InternalRelease();
        _pointer = pointer;
    }
    void Swap(ComPtr& other) noexcept { std::swap(_pointer, other._pointer); }

    template <class U>
    HRESULT As(ComPtr<U>* other) const {
        // The ComPtr must not be empty, as _pointer is dereferenced unchecked. A successful
        // query's reference passes to other.
        return _pointer->QueryInterface(::standin::UuidOf<U>(), reinterpret_cast<void**>(other->ReleaseAndGetAddressOf()));
    }
    template <class U>
    HRESULT As(ComPtrRef<U> other) const {
        return _pointer->QueryInterface(::standin::UuidOf<U>(), static_cast<void**>(other));
    }

private:
    void InternalAddRef() const {
        if (_pointer != nullptr) _pointer->AddRef();
    }
    ULONG InternalRelease() {
        ULONG count = 0;
        // The member is cleared before Release runs, so code reached from the object's destruction
        // sees an empty ComPtr.
        if (T* pointer = std::exchange(_pointer, nullptr)) count = pointer->Release();
        return count;
    }

    T* _pointer = nullptr;
};

template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) {
    // Compares addresses, so two different interface pointers to one object are not matched
    // through QueryInterface.
    return a.Get() == b.Get();
}
template <class T, class U>
bool operator!=(const ComPtr<T>& a, const ComPtr<U>& b) {
    return a.Get() != b.Get();
}
template <class T>
bool operator==(const ComPtr<T>& a, std::nullptr_t) {
    return a.Get() == nullptr;
}
template <class T>
bool operator!=(const ComPtr<T>& a, std::nullptr_t) {
    return a.Get() != nullptr;
}

}  // namespace Microsoft::WRL
