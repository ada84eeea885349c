// The consumer's desktop on Linux: an SDL2 window with SDL's renderer.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <algorithm>

#include "desktop.h"

namespace kestrovix_consumer {

namespace {

// Of the screen's usable area, at most this share goes to a new window.
constexpr double kScreenShare = 0.8;

bool IsInvisibleDriver(const char* driver) {
    return driver == nullptr || SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0;
}

class SdlViewerWindow final : public ViewerWindow {
public:
    // SDL's video stays up until the process ends: quitting it unloads the X
    // libraries, and what they never free then shows as leaks of the consumer.
    ~SdlViewerWindow() override {
        if (_texture != nullptr) SDL_DestroyTexture(_texture);
        if (_renderer != nullptr) SDL_DestroyRenderer(_renderer);
        if (_window != nullptr) SDL_DestroyWindow(_window);
    }

    bool Open(const std::string& title, std::string& error) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            error = SDL_GetError();
            return false;
        }
        // Without a display SDL falls back to a driver whose windows nobody
        // sees; unless the user asked for one by name, that is no window.
        if (IsInvisibleDriver(SDL_GetCurrentVideoDriver()) && SDL_getenv("SDL_VIDEODRIVER") == nullptr) {
            error = "there is no display to open it on (DISPLAY or WAYLAND_DISPLAY must name one that answers): run it "
                    "on a desktop, or under Xvfb";
            return false;
        }
        _window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 360,
                                   SDL_WINDOW_RESIZABLE);
        if (_window != nullptr) _renderer = SDL_CreateRenderer(_window, -1, 0);
        if (_renderer == nullptr) {
            error = SDL_GetError();
            return false;
        }
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
        Clear();
        return true;
    }

    bool HandleEvents() override {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            if (event.type == SDL_QUIT) return false;
            if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) Present();
        }
        return true;
    }

    void SetTitle(const std::string& title) override { SDL_SetWindowTitle(_window, title.c_str()); }

    void Show(const MirrorImage& image) override {
        if (_texture == nullptr || image.width != _width || image.height != _height) {
            if (!Resize(image.width, image.height)) return;
        }
        SDL_UpdateTexture(_texture, nullptr, image.rgba.data(), static_cast<int>(image.width * 4));
        Present();
    }

private:
    bool Resize(UINT width, UINT height) {
        if (_texture != nullptr) SDL_DestroyTexture(_texture);
        // Bytes R, G, B, A in memory, as the picture holds them.
        _texture = SDL_CreateTexture(_renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING,
                                     static_cast<int>(width), static_cast<int>(height));
        if (_texture == nullptr) return false;
        // Where nothing was drawn the mirror is transparent black: shown black.
        SDL_SetTextureBlendMode(_texture, SDL_BLENDMODE_NONE);
        _width = width;
        _height = height;
        double scale = 1.0;
        SDL_Rect usable = {};
        if (SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(_window), &usable) == 0) {
            scale = std::min({1.0, kScreenShare * usable.w / width, kScreenShare * usable.h / height});
        }
        SDL_SetWindowSize(_window, std::max(1, static_cast<int>(width * scale)),
                          std::max(1, static_cast<int>(height * scale)));
        SDL_SetWindowPosition(_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        return true;
    }

    void Clear() {
        SDL_SetRenderDrawColor(_renderer, 0, 0, 0, 255);
        SDL_RenderClear(_renderer);
        SDL_RenderPresent(_renderer);
    }

    // The picture as large as the window allows, in its proportions, centred.
    void Present() {
        SDL_SetRenderDrawColor(_renderer, 0, 0, 0, 255);
        SDL_RenderClear(_renderer);
        if (_texture != nullptr) {
            int windowWidth = 0;
            int windowHeight = 0;
            SDL_GetRendererOutputSize(_renderer, &windowWidth, &windowHeight);
            const double scale = std::min(static_cast<double>(windowWidth) / _width,
                                          static_cast<double>(windowHeight) / _height);
            const int width = static_cast<int>(_width * scale);
            const int height = static_cast<int>(_height * scale);
            const SDL_Rect target = {(windowWidth - width) / 2, (windowHeight - height) / 2, width, height};
            SDL_RenderCopy(_renderer, _texture, nullptr, &target);
        }
        SDL_RenderPresent(_renderer);
    }

    SDL_Window* _window = nullptr;
    SDL_Renderer* _renderer = nullptr;
    SDL_Texture* _texture = nullptr;
    UINT _width = 0;
    UINT _height = 0;
};

}  // namespace

std::unique_ptr<ViewerWindow> OpenViewerWindow(const std::string& title, std::string& error) {
    auto window = std::make_unique<SdlViewerWindow>();
    if (!window->Open(title, error)) return nullptr;
    return window;
}

// Linux sleeps as long as asked already.
void UseFineSleep() {}

}  // namespace kestrovix_consumer
