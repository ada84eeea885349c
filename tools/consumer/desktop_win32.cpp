// The consumer's desktop on Windows: a plain Win32 window into which GDI's
// StretchDIBits scales the picture, with nothing beyond the system's DLLs.
#include "platform.h"

#include <mmsystem.h>

#include <algorithm>
#include <vector>

#include "desktop.h"

namespace kestrovix_consumer {

namespace {

constexpr char kWindowClass[] = "KestrovixMirrorViewer";
// Of the screen's work area, at most this share goes to the picture.
constexpr double kScreenShare = 0.8;

// Show turns each picture into the byte order GDI reads, keeps it in _bgra and paints it at once;
// WM_PAINT later repaints from that same buffer. Windows calls the static WindowProcedure, which
// finds its object through a pointer stored in the window, so the object must keep its address as
// long as the window exists.
class Win32ViewerWindow final : public ViewerWindow {
public:
    ~Win32ViewerWindow() override {
        if (_window != nullptr) DestroyWindow(_window);
    }

    bool Open(const std::string& title, std::string& error) {
        WNDCLASSA windowClass = {};
        // The picture is scaled and centred, so a change of either dimension moves all of it:
        // these styles invalidate the whole client area, not just the newly exposed strip.
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = WindowProcedure;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        windowClass.lpszClassName = kWindowClass;
        // A class stays registered after its window is gone, so opening another viewer in the same
        // process finds it there and carries on.
        if (RegisterClassA(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            error = "RegisterClassA failed with error " + std::to_string(GetLastError());
            return false;
        }
        // Passing this lets WindowProcedure find the object. Messages already arrive during this
        // call, while _window is still null.
        _window = CreateWindowExA(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                  640, 360, nullptr, nullptr, windowClass.hInstance, this);
        if (_window == nullptr) {
            error = "CreateWindowExA failed with error " + std::to_string(GetLastError());
            return false;
        }
        ShowWindow(_window, SW_SHOWNORMAL);
        return true;
    }

    bool HandleEvents() override {
        MSG message;
        // The null window takes messages for any window of the calling thread, so this must run on
        // the thread that called Open. PeekMessageA returns at once when the queue is empty.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        return !_closed;
    }

    void SetTitle(const std::string& title) override { SetWindowTextA(_window, title.c_str()); }

    void Show(const MirrorImage& image) override {
        // Must come before the loop, whose bound is the buffer size that Resize sets.
        if (image.width != _width || image.height != _height) Resize(image.width, image.height);
        // GDI takes blue, green, red; the alpha byte stays unused.
        for (std::size_t index = 0; index < _bgra.size(); index += 4) {
            // Red and blue swap places: R, G, B, A of 10, 20, 30, 255 is stored as 30, 20, 10,
            // 255.
            _bgra[index] = image.rgba[index + 2];
            _bgra[index + 1] = image.rgba[index + 1];
            _bgra[index + 2] = image.rgba[index];
            _bgra[index + 3] = image.rgba[index + 3];
        }
        HDC context = GetDC(_window);
        Paint(context);
        ReleaseDC(_window, context);
    }

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // Messages sent before WM_NCCREATE find a null pointer below and get the default handling.
        if (message == WM_NCCREATE) {
            const auto* creation = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
        }
        auto* self = reinterpret_cast<Win32ViewerWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self != nullptr) {
            switch (message) {
            case WM_PAINT: {
                PAINTSTRUCT paint;
                // BeginPaint also validates the update region; without it WM_PAINT would keep
                // coming and the loop in HandleEvents would not run dry.
                HDC context = BeginPaint(window, &paint);
                self->Paint(context);
                EndPaint(window, &paint);
                return 0;
            }
            // Not passed on, because DefWindowProcA would destroy the window: the handle stays
            // valid until the destructor, and HandleEvents reports the closing.
            case WM_CLOSE:
                self->_closed = true;
                return 0;
            default:
                break;
            }
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }

    void Resize(UINT width, UINT height) {
        _width = width;
        _height = height;
        _bgra.assign(static_cast<std::size_t>(width) * height * 4, 0);
        RECT workArea = {};
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &workArea, 0);
        // The 1.0 keeps small pictures from being enlarged. For 2000 x 2000 in a work area of 1920
        // x 1000, the shares give 0.768 and 0.4, so the client area becomes 800 x 800.
        const double scale = std::min({1.0, kScreenShare * (workArea.right - workArea.left) / width,
                                       kScreenShare * (workArea.bottom - workArea.top) / height});
        RECT frame = {0, 0, std::max(1, static_cast<int>(width * scale)), std::max(1, static_cast<int>(height * scale))};
        // Grows the client size by borders and title bar; left and top turn negative, hence the
        // differences below.
        AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
        SetWindowPos(_window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // The picture as large as the window allows, in its proportions, centred
    // on black.
    void Paint(HDC context) {
        RECT client = {};
        GetClientRect(_window, &client);
        FillRect(context, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        // Nothing shown yet: the window stays black, and the divisions by _width and _height are
        // not reached.
        if (_bgra.empty()) return;
        // A 1000 x 500 picture in an 800 x 600 client area gets min(0.8, 1.2) = 0.8: 800 x 400,
        // with 100 black rows above and below.
        const double scale = std::min(static_cast<double>(client.right) / _width,
                                      static_cast<double>(client.bottom) / _height);
        const int width = static_cast<int>(_width * scale);
        const int height = static_cast<int>(_height * scale);
        BITMAPINFO bitmap = {};
        bitmap.bmiHeader.biSize = sizeof(bitmap.bmiHeader);
        bitmap.bmiHeader.biWidth = static_cast<LONG>(_width);
        bitmap.bmiHeader.biHeight = -static_cast<LONG>(_height);  // top row first
        bitmap.bmiHeader.biPlanes = 1;
        bitmap.bmiHeader.biBitCount = 32;
        bitmap.bmiHeader.biCompression = BI_RGB;
        SetStretchBltMode(context, HALFTONE);
        // GDI requires the brush origin to be set again after choosing HALFTONE, or brushes may be
        // misaligned.
        SetBrushOrgEx(context, 0, 0, nullptr);
        StretchDIBits(context, (client.right - width) / 2, (client.bottom - height) / 2, width, height, 0, 0,
                      static_cast<int>(_width), static_cast<int>(_height), _bgra.data(), &bitmap, DIB_RGB_COLORS,
                      SRCCOPY);
    }

    HWND _window = nullptr;
    bool _closed = false;
    UINT _width = 0;
    UINT _height = 0;
    // The last picture shown, four bytes per pixel without row padding; empty until the first
    // Show.
    std::vector<std::uint8_t> _bgra;
};

}  // namespace

std::unique_ptr<ViewerWindow> OpenViewerWindow(const std::string& title, std::string& error) {
    auto window = std::make_unique<Win32ViewerWindow>();
    if (!window->Open(title, error)) return nullptr;
    return window;
}

// With no matching timeEndPeriod, the 1 ms request holds until the process ends.
void UseFineSleep() { timeBeginPeriod(1); }

}  // namespace kestrovix_consumer
