// The layer's own Direct3D 11 device: the quad pipeline, the textures opened
// from the application's swapchains, the mirror texture the picture is
// composed in, and the shared block through which a consumer process finds
// the mirror.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "diagnostics/failure_policy.h"
#include "mirror/matrix.h"
#include "mirror/mirror_block.h"
#include "mirror/mirror_frames_block.h"
#include "mirror/picture_layout.h"
#include "platform_api.h"

namespace layer_Kestrovix {

// A swapchain's copy texture as the mirror device sees it. An import either
// sets the texture and its view or leaves everything empty; the DXGI
// resource is the Direct3D 11 path's only, the copy fence the Direct3D 12
// path's, opened after the texture.
struct SharedTextureData {
    // The copy of the array slice a layer names; null for a slice not opened.
    SharedTextureData* Slice(std::uint32_t slice) {
        if (slice == 0) return this;
        return slice <= _laterSlices.size() ? &_laterSlices[slice - 1] : nullptr;
    }

    Microsoft::WRL::ComPtr<IDXGIResource> _mirrorSharedResource;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> _mirrorTexture;
    Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> _quadTextureView;
    // The texture in the format the mirror texture is drawn in, for an
    // opaque eye read texel for texel: no conversion on the way. Made at the
    // first such draw, again only when that format changes; null, with its
    // format noted, when it cannot be made.
    Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> _texelView;
    DXGI_FORMAT _texelViewFormat = DXGI_FORMAT_UNKNOWN;
    // The copy textures of slices 1 and on, for a swapchain that has one per
    // slice; the fence below covers them all.
    std::vector<SharedTextureData> _laterSlices;
    // Direct3D 12 only: the application's copy fence, the value its queue
    // signals once the latest copy into the texture is done, and the value
    // the mirror context has last waited for.
    Microsoft::WRL::ComPtr<ID3D11Fence> _copyFence;
    UINT64 _copyFenceValue = 0;
    UINT64 _waitedCopyFenceValue = 0;
};

// One vertex of the quad: a position and a texture coordinate, 24 bytes.
struct QuadVertex {
    float position[4];
    float texcoord[2];
};
static_assert(sizeof(QuadVertex) == 24, "the input layout expects 24-byte vertices");

// The unit square centred on the origin in the plane z = 0, texture
// coordinate (0, 0) at the top-left corner.
inline constexpr QuadVertex QuadVertices[4] = {
    {{-0.5f, 0.5f, 0.0f, 1.0f}, {0.0f, 0.0f}},
    {{-0.5f, -0.5f, 0.0f, 1.0f}, {0.0f, 1.0f}},
    {{0.5f, 0.5f, 0.0f, 1.0f}, {1.0f, 0.0f}},
    {{0.5f, -0.5f, 0.0f, 1.0f}, {1.0f, 1.0f}},
};

// The quad's two triangles.
inline constexpr std::uint16_t QuadIndices[6] = {2, 1, 0, 2, 3, 1};

// How a layer's texture is composed over what is below it, by the layer's
// flags: without source alpha it replaces what is below (its alpha taken as
// 1); with it, its colour is taken as premultiplied unless the layer says
// otherwise.
enum class LayerBlend { Opaque, Premultiplied, Unpremultiplied };

LayerBlend BlendOf(XrCompositionLayerFlags layerFlags);

inline bool IsSameLuid(const LUID& a, const LUID& b) { return a.LowPart == b.LowPart && a.HighPart == b.HighPart; }

class MirrorSurface {
public:
    // Whether construction logs what it does and what fails: an attempt
    // after a failed one is silent, so that a failure that lasts reaches the
    // log once.
    enum class FailureLogging { On, Off };

    // Creates the device on the adapter of `adapter` (on the default adapter
    // when none is named or DXGI lists no adapter of that LUID) and the quad
    // pipeline, then maps the shared block. Throws std::runtime_error when
    // the block cannot be created or mapped.
    explicit MirrorSurface(FailureLogging failureLogging = FailureLogging::On,
                           const std::optional<LUID>& adapter = std::nullopt);
    ~MirrorSurface();

    MirrorSurface(const MirrorSurface&) = delete;
    MirrorSurface& operator=(const MirrorSurface&) = delete;

    // The bytecode of one entry point, or null after logging the compiler's messages.
    static Microsoft::WRL::ComPtr<ID3DBlob> CompileShader(std::string_view source, const char* entryPoint,
                                                          const char* target,
                                                          FailureLogging failureLogging = FailureLogging::On);

    // Device, context and every pipeline object exist. Without them the
    // layer treats the mirror as absent.
    bool IsUsable() const;

    // The adapter the mirror device was made on, on which consumers open
    // the mirror texture and which the application's textures must share.
    const LUID& AdapterLuid() const { return _adapterLuid; }

    // Why the mirror device cannot show a swapchain of format (it cannot
    // sample the format's copy or render the format), or null when it can.
    const char* FormatFault(DXGI_FORMAT format) const;

    // Opens the application's shareable copy texture of an array slice in
    // the mirror device; false, with the swapchain's record left empty, when
    // that failed. Slice 0's import starts the record afresh.
    bool ImportTextureD3D11(XrSwapchain swapchain, ID3D11Texture2D* tex, std::uint32_t slice = 0);
    // Opens the NT handle of the application's Direct3D 12 copy resource.
    bool ImportTextureD3D12(XrSwapchain swapchain, HANDLE handle, std::uint32_t slice = 0);
    // Opens the shared fence that the application's queue signals after each
    // copy into the swapchain's imported texture. Without it (the platform
    // may lack shared fences) the copies are read without waiting.
    void ImportCopyFence(XrSwapchain swapchain, HANDLE fenceHandle);
    // The application's queue signals fenceValue once its latest copy for
    // the swapchain is done.
    void RecordApplicationCopy(XrSwapchain swapchain, UINT64 fenceValue);
    // Before the mirror context reads data's texture: a wait on the GPU, not
    // on the CPU, for the application's latest copy into it.
    void WaitForApplicationCopy(SharedTextureData& data);
    // The same for a swapchain the frame shows, before the frame's first
    // draw, so that no wait falls between the picture's draws while a
    // consumer is told the picture is not whole.
    void WaitForApplicationCopy(XrSwapchain swapchain);

    // (Re)creates the mirror texture when missing or of another size. Its
    // handle is published with the first picture composed into it.
    void EnsureMirrorTextures(std::uint32_t width, std::uint32_t height, DXGI_FORMAT format);

    // One frame's picture, composed straight into the mirror texture once
    // the runtime has accepted the frame: BeginComposition, the frame's
    // layers in their order, and PublishComposition. The frame sequence is
    // odd from the first layer's drawing on.
    void BeginComposition();

    // An eye's image of a projection layer into the target rectangle of the
    // mirror texture as it is, its image rectangle stretched over
    // the target, composed over what is there by blend.
    void ComposeEyeImage(const XrSwapchainSubImage& image, const XrRect2Di& target, LayerBlend blend);

    // Draws a quad layer onto the mirror texture as seen from the eye
    // of projectionView, blended by the quad's flags.
    void DrawQuadLayer(const XrCompositionLayerProjectionView& projectionView, const XrCompositionLayerQuad& quadLayer,
                       DXGI_FORMAT format);
    // As DrawQuadLayer, into projectionView's rectangle of the mirror
    // texture as it is, composed over what is there by blend.
    void DrawQuad(const XrCompositionLayerProjectionView& projectionView, const XrCompositionLayerQuad& quadLayer,
                  LayerBlend blend);

    // The mirror context keeps the last layer's view bound, and with it that
    // layer's texture: a swapchain that goes must not live on through it.
    void UnbindLayerTexture();

    // A layer of the frame could not be drawn: the picture lacks it and is
    // not published.
    void MarkLayerMissing();

    // Publishes the frame's picture, and the texture's handle if it is new.
    // A frame in which no layer was drawn, or one was missing, is not
    // published; true if it was.
    bool PublishComposition(std::uint64_t applicationFrame, const PictureLayout& layout);
    // The view mode the consumer asks for in the frames block, if any.
    std::optional<ViewMode> RequestedViewMode() const;
    // Marks the frame sequence even once the GPU has finished the latest
    // picture in the mirror texture; polled at the layer's frame calls.
    void PollPublishedPicture();

    // Once per frame: whether the consumer has changed the heartbeat within
    // the last eleven checks. Sets and returns _consumerAlive.
    bool CheckConsumerAlive();

    // While a consumer is alive: a handle field that another program
    // overwrote is written again, so that the next consumer finds the
    // texture. The first repair of each published handle is logged.
    void RepairPublishedHandle();

    Microsoft::WRL::ComPtr<ID3D11Device> _d3d11MirrorDevice;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> _d3d11MirrorContext;
    std::map<XrSwapchain, SharedTextureData> _sharedTextures;
    MirrorBlock* _sharedBlock = nullptr;
    // Null when the platform offers no event query or the block cannot be
    // mapped: consumers then go by the 16-byte block alone.
    MirrorFramesBlock* _framesBlock = nullptr;
    std::map<XrSpace, XrReferenceSpaceCreateInfo> _referenceSpaces;
    Microsoft::WRL::ComPtr<ID3D11RenderTargetView> _mirrorTargetView;
    Microsoft::WRL::ComPtr<ID3D11VertexShader> _quadVShader;
    Microsoft::WRL::ComPtr<ID3D11PixelShader> _quadPShader;
    // The sampled colour with alpha 1.
    Microsoft::WRL::ComPtr<ID3D11PixelShader> _opaquePShader;
    Microsoft::WRL::ComPtr<ID3D11InputLayout> _quadShaderLayout;
    Microsoft::WRL::ComPtr<ID3D11Buffer> _quadConstantBuffer;
    Microsoft::WRL::ComPtr<ID3D11Buffer> _quadVertexBuffer;
    Microsoft::WRL::ComPtr<ID3D11Buffer> _quadIndexBuffer;
    Microsoft::WRL::ComPtr<ID3D11SamplerState> _quadSampleState;
    Microsoft::WRL::ComPtr<ID3D11SamplerState> _texelSampleState;
    // Each composes a layer's colour C and alpha A over the picture's
    // (Cp, Ap) as C + (1 - A)Cp and A + (1 - A)Ap, the unpremultiplied one
    // with C·A for C; the opaque one replaces the picture.
    Microsoft::WRL::ComPtr<ID3D11BlendState> _opaqueBlendState;
    Microsoft::WRL::ComPtr<ID3D11BlendState> _premultipliedBlendState;
    Microsoft::WRL::ComPtr<ID3D11BlendState> _unpremultipliedBlendState;
    D3D11_MAPPED_SUBRESOURCE _mappedQuadVertexBuffer = {};
    Microsoft::WRL::ComPtr<ID3D11Texture2D> _mirrorTexture;
    bool _consumerAlive = false;
    // The interfaces that wait for a Direct3D 12 fence, looked up at the
    // first fence import; null where the platform lacks them.
    Microsoft::WRL::ComPtr<ID3D11Device5> _d3d11MirrorDevice5;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext4> _d3d11MirrorContext4;

private:
    // The size and format of mirror textures asked for.
    struct MirrorTextureRequest {
        std::uint32_t width;
        std::uint32_t height;
        DXGI_FORMAT format;
        bool operator==(const MirrorTextureRequest& other) const {
            return width == other.width && height == other.height && format == other.format;
        }
    };

    bool FindFenceInterfaces();
    bool CreateMirrorTextures(std::uint32_t width, std::uint32_t height, DXGI_FORMAT format);
    void ReleaseMirrorTextures();
    struct LayerPipeline {
        ID3D11PixelShader* pixelShader;
        ID3D11BlendState* blendState;
        ID3D11SamplerState* sampler;
    };
    LayerPipeline PipelineOf(LayerBlend blend) const;
    bool CanDrawTexelForTexel(const SharedTextureData& source, const XrRect2Di& target) const;
    ID3D11ShaderResourceView* TexelViewOf(SharedTextureData& source);
    bool IsWholePicture(const XrRect2Di& target) const;
    // Before the frame's first write into the mirror texture: a consumer
    // reading from here on does not hold a whole picture.
    void StartPictureWrite();
    // Makes the frame sequence odd: the texture holds no whole picture.
    void MarkPictureIncomplete();
    void ClearIfPending();
    // One draw of the unit quad onto the mirror texture, through the
    // viewport, with the texture coordinates of sourceRect in a texture of
    // sourceWidth x sourceHeight; false when its vertices could not be written.
    bool DrawUnitQuad(ID3D11ShaderResourceView* source, const XrRect2Di& sourceRect, UINT sourceWidth,
                      UINT sourceHeight, const LayerPipeline& pipeline, const D3D11_VIEWPORT& viewport,
                      const D3D11_RECT& scissor, const Matrix4& world, const Matrix4& viewproj);
    bool WriteQuadVertices(const XrRect2Di& sourceRect, UINT sourceWidth, UINT sourceHeight);
    // Describes the composed picture in the frames block and submits it;
    // the frame sequence stays odd until the GPU has finished it.
    void PublishPicture(std::uint64_t applicationFrame, const PictureLayout& layout);

    void CreateQuadPipeline();
    void MapSharedBlock();
    void UnmapSharedBlock();
    void MapFramesBlock();
    void UnmapFramesBlock();
    void PublishMirrorTextureHandle(HANDLE handle);
    bool OpenTextureD3D11(SharedTextureData& data, ID3D11Texture2D* tex);
    bool OpenTextureD3D12(SharedTextureData& data, HANDLE handle);
    // The record a slice's import opens into, emptied.
    SharedTextureData& StartImport(XrSwapchain swapchain, std::uint32_t slice);
    bool FinishImport(SharedTextureData& data, bool opened);
    bool CreateQuadTextureView(SharedTextureData& data);

    const FailureLogging _failureLogging;
    LUID _adapterLuid{};
    HANDLE _mirrorMappingHandle = nullptr;
    bool _fenceInterfacesLookedUp = false;
    // What this surface last wrote into the block's handle field.
    std::uint64_t _publishedHandle = 0;
    bool _handleRepairLogged = false;
    HANDLE _framesMappingHandle = nullptr;
    Microsoft::WRL::ComPtr<ID3D11Query> _publishedPictureQuery;
    bool _publishedPicturePending = false;
    // The frame's picture so far: how many layers were drawn into it,
    // whether one it should show was missing, and whether anything of it
    // was written yet.
    std::uint32_t _layersComposed = 0;
    bool _layerMissing = false;
    bool _pictureWriteStarted = false;
    // The mirror texture is still to be cleared before the frame's first
    // layer goes in.
    bool _clearPending = false;
    // The handle of a mirror texture made but not yet holding a picture.
    HANDLE _unpublishedHandle = nullptr;
    // Failures that may persist: the mirror texture is not made again at
    // every frame, nor the vertex buffer mapped, nor either logged.
    FailureReport _mirrorTextureReport{"Creating the mirror textures"};
    RetrySchedule _mirrorTextureSchedule;
    MirrorTextureRequest _failedMirrorTextureRequest{};
    FailureReport _quadMapReport{"Mapping the quad vertex buffer"};
    RetrySchedule _quadMapSchedule;
    FailureReport _importReport{"Opening a swapchain's copy texture in the mirror device"};
    FailureReport _copyFenceReport{"Opening a swapchain's copy fence in the mirror device"};
    FailureReport _texelViewReport{"Making a view of a swapchain's copy texture in the mirror texture's format"};
};

}  // namespace layer_Kestrovix
