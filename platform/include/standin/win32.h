// Stand-in for the Windows base types and kernel services the layer uses.
// Written from how the layer and its tools call them; not a copy of any SDK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#define WINAPI
#define APIENTRY
#define STDMETHODCALLTYPE
// Default visibility keeps these functions exported when a module is built with hidden symbols, so
// that other modules can still link to them.
#define STANDIN_API __attribute__((visibility("default")))

using BYTE = std::uint8_t;
using UINT8 = std::uint8_t;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using UINT16 = std::uint16_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using UINT32 = std::uint32_t;
using INT64 = std::int64_t;
using UINT64 = std::uint64_t;
using ULONGLONG = std::uint64_t;
using LONGLONG = std::int64_t;
using ULONG_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using BOOL = std::int32_t;
using FLOAT = float;
using HRESULT = std::int32_t;
using CHAR = char;
using WCHAR = wchar_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPCWSTR = const wchar_t*;
using LPVOID = void*;
using PVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// A 64-bit identifier in two halves of different signedness. Two values are equal when both halves
// match, so compare both.
struct LUID {
    DWORD LowPart;
    LONG HighPart;
};

// By Windows convention right and bottom lie just outside the rectangle: left 2 and right 6 cover
// four columns. The members are signed, so a rectangle may start left of or above the origin.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

// By the Windows convention the caller sets nLength to the size of the structure before passing
// it.
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Turns a code with the top bit set into a negative HRESULT: 0x80004005 becomes -2147467259.
// FAILED depends on that sign.
constexpr HRESULT MakeStandinHresult(std::uint32_t value) { return static_cast<HRESULT>(value); }

#define S_OK ((HRESULT)0)
// A success code that is not zero, so SUCCEEDED accepts it while a comparison with S_OK does not.
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL MakeStandinHresult(0x80004001u)
#define E_NOINTERFACE MakeStandinHresult(0x80004002u)
#define E_POINTER MakeStandinHresult(0x80004003u)
#define E_FAIL MakeStandinHresult(0x80004005u)
// Codes that start with 0x8007 carry a Win32 error in their low 16 bits: 5 here is
// ERROR_ACCESS_DENIED, and 0x57 in E_INVALIDARG is 87, ERROR_INVALID_PARAMETER.
#define E_ACCESSDENIED MakeStandinHresult(0x80070005u)
#define E_HANDLE MakeStandinHresult(0x80070006u)
#define E_OUTOFMEMORY MakeStandinHresult(0x8007000Eu)
#define E_INVALIDARG MakeStandinHresult(0x80070057u)
// Tests the sign alone. The cast matters for an unsigned argument, which would otherwise be at
// least zero whatever its top bit.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// These Win32 codes are zero or positive, so FAILED is false for all of them. Turn one into an
// HRESULT before testing it that way.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_MAPPED_ALIGNMENT 1132L

// All bits set, and so different from a null handle. In Windows, CreateFileMappingA takes this
// value as its file to ask for memory that no file backs, and reports failure with null.
#define INVALID_HANDLE_VALUE ((HANDLE)(std::intptr_t)-1)
#define PAGE_READWRITE 0x04
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
// Includes the bits of both FILE_MAP_WRITE and FILE_MAP_READ, since 0x1F covers 0x2 and 0x4.
#define FILE_MAP_ALL_ACCESS 0xF001F
#define GENERIC_ALL 0x10000000L
// Has the same value as WAIT_FAILED. This one is a timeout passed in, the other a result handed
// back.
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_TIMEOUT 0x00000102L
#define WAIT_FAILED 0xFFFFFFFF

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// Works on a true array: 32 floats give 128 / 4 = 32. A pointer would also compile, but would give
// the size of the pointer divided by that of one element.
#define _countof(array) (sizeof(array) / sizeof((array)[0]))

// Bitwise operators for a flags enumeration, as the platform's headers give
// them to their flag types.
#define DEFINE_ENUM_FLAG_OPERATORS(ENUMTYPE)                                              \
    constexpr ENUMTYPE operator|(ENUMTYPE a, ENUMTYPE b) {                                 \
        using Bits = std::underlying_type_t<ENUMTYPE>;                                     \
        return ENUMTYPE(static_cast<Bits>(a) | static_cast<Bits>(b));                      \
    }                                                                                      \
    constexpr ENUMTYPE operator&(ENUMTYPE a, ENUMTYPE b) {                                 \
        using Bits = std::underlying_type_t<ENUMTYPE>;                                     \
        return ENUMTYPE(static_cast<Bits>(a) & static_cast<Bits>(b));                      \
    }                                                                                      \
    constexpr ENUMTYPE operator^(ENUMTYPE a, ENUMTYPE b) {                                 \
        using Bits = std::underlying_type_t<ENUMTYPE>;                                     \
        return ENUMTYPE(static_cast<Bits>(a) ^ static_cast<Bits>(b));                      \
    }                                                                                      \
    constexpr ENUMTYPE operator~(ENUMTYPE a) {                                             \
        return ENUMTYPE(~static_cast<std::underlying_type_t<ENUMTYPE>>(a));                \
    }                                                                                      \
    inline ENUMTYPE& operator|=(ENUMTYPE& a, ENUMTYPE b) { return a = a | b; }             \
    inline ENUMTYPE& operator&=(ENUMTYPE& a, ENUMTYPE b) { return a = a & b; }             \
    inline ENUMTYPE& operator^=(ENUMTYPE& a, ENUMTYPE b) { return a = a ^ b; }

extern "C" {
STANDIN_API void OutputDebugStringA(LPCSTR text);
STANDIN_API DWORD GetLastError();
STANDIN_API void SetLastError(DWORD code);
STANDIN_API BOOL CloseHandle(HANDLE handle);

// The size is 64 bits wide in two halves: 0x100001000 bytes go in as high 1 and low 0x1000.
STANDIN_API HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                                      DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name);
// Opens a named mapping that some process holds; ERROR_FILE_NOT_FOUND when none does.
STANDIN_API HANDLE OpenFileMappingA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
STANDIN_API LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD fileOffsetHigh,
                                 DWORD fileOffsetLow, SIZE_T bytesToMap);
// Takes the address of the view, not the handle of the mapping. The handle is closed separately
// with CloseHandle.
STANDIN_API BOOL UnmapViewOfFile(LPCVOID baseAddress);

STANDIN_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                                LPCWSTR name);
STANDIN_API BOOL SetEvent(HANDLE event);
STANDIN_API BOOL ResetEvent(HANDLE event);
// Compare the result with the WAIT_ constants. WAIT_OBJECT_0 is zero, so a plain truth test would
// read a signalled object as false.
STANDIN_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
}
