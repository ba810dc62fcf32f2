/*
 * Turns an engine's error into the stage and category strings that telemetry carries.
 * classificar_erro_pipeline asks the variant which side failed and maps the error's type. For a
 * failed system call the type says too little, so the stage is looked up from the step's name,
 * through one function for capture and another for encoder and conversion. A name found in no
 * table gets a general stage, so a new step name still classifies.
 */
#include "pipeline/erro_pipeline.hpp"

#include <array>

namespace telvix::pipeline {

namespace {

// Compares whole strings, case included, so a name with more text behind it needs its own entry in
// the list.
template <std::size_t N>
bool em(std::string_view c, const std::array<std::string_view, N>& lista) {
    for (auto x : lista)
        if (x == c)
            return true;
    return false;
}

// Tries the lists in turn and answers with the first that holds the name: CreateTexture2D gives
// copiar_frame, an unlisted name gives captura.
std::string etapa_do_contexto_captura(std::string_view c) {
    static constexpr std::array<std::string_view, 6> poll = {
        "ReleaseFrame",       "AcquireNextFrame",     "GetFrameMoveRects",
        "GetFrameDirtyRects", "GetFramePointerShape", "AcquireNextFrame sem recurso de desktop"};
    static constexpr std::array<std::string_view, 8> abrir = {
        "DuplicateOutput",
        "IDXGIOutput::GetDesc",
        "cast IDXGIAdapter",
        "cast IDXGIOutput1",
        "D3D11CreateDevice",
        "CreateDXGIFactory1",
        "D3D11CreateDevice devolveu device nulo",
        "D3D11CreateDevice devolveu context nulo"};
    static constexpr std::array<std::string_view, 3> copiar = {
        "CreateTexture2D", "CreateTexture2D devolveu textura nula",
        "cast IDXGIResource -> ID3D11Texture2D"};
    if (em(c, poll))
        return "poll";
    if (em(c, abrir))
        return "abrir_captura";
    if (em(c, copiar))
        return "copiar_frame";
    return "captura";
}

}  // namespace

// The variant has two alternatives, so an error that is not from capture is read as the encoder's
// without another test.
std::string ErroPipeline::texto() const {
    if (auto* c = captura())
        return c->texto();
    return encoder()->texto();
}

// The two request names are tested before the tables. Matching is exact: SetOutputType
// (renegociação) is a failure while encoding, but a bare SetOutputType is in neither table and
// falls through to criar_encoder.
std::string etapa_do_contexto_encoder(std::string_view c) {
    static constexpr std::array<std::string_view, 16> encode = {"Lock",
                                                                "Unlock",
                                                                "GetType",
                                                                "GetEvent",
                                                                "AddBuffer",
                                                                "ProcessInput",
                                                                "ProcessOutput",
                                                                "SetSampleTime",
                                                                "SetSampleDuration",
                                                                "cast IMFSample",
                                                                "MFCreateTrackedSample",
                                                                "GetOutputAvailableType",
                                                                "MFCreateDXGISurfaceBuffer",
                                                                "ConvertToContiguousBuffer",
                                                                "IMFTrackedSample::SetAllocator",
                                                                "SetOutputType (renegociação)"};
    static constexpr std::array<std::string_view, 14> conversao = {
        "input view nula",
        "output view nula",
        "VideoProcessorBlt",
        "GetImmediateContext",
        "CreateVideoProcessor",
        "CreateTexture2D NV12",
        "cast ID3D11VideoDevice",
        "cast ID3D11VideoContext",
        "cast BGRA -> ID3D11Resource",
        "cast NV12 -> ID3D11Resource",
        "CreateVideoProcessorInputView",
        "CreateVideoProcessorEnumerator",
        "CreateVideoProcessorOutputView",
        "CreateTexture2D NV12 devolveu textura nula"};
    if (c == "set_bitrate")
        return "bitrate";
    if (c == "force_keyframe")
        return "keyframe";
    if (em(c, encode))
        return "encode";
    if (em(c, conversao))
        return "conversao_nv12";
    return "criar_encoder";
}

ClassificacaoErro classificar_erro_pipeline(const ErroPipeline& e) {
    using TC = captura::ErroCaptura::Tipo;
    using TE = encode::ErroEncoder::Tipo;
    // The capture types listed in this switch all return from it, so the code below runs for
    // encoder errors and uses the encoder pointer without a test.
    if (const auto* c = e.captura()) {
        switch (c->tipo) {
            case TC::OutputNaoEncontrado:
                return {"enumeracao_monitor", "monitor_indisponivel", std::nullopt};
            case TC::AccessDenied:
                return {"abrir_captura", "acesso_negado", std::nullopt};
            case TC::AccessLost:
            case TC::MetadataInvalida:
            case TC::EstadoInvalido:
                return {"poll", "dxgi", std::nullopt};
            // The step's name decides the stage here and is also passed on as contexto; the other
            // capture types leave contexto empty.
            case TC::Sistema:
                return {etapa_do_contexto_captura(c->contexto()), "dxgi", c->contexto()};
        }
    }
    const auto* en = e.encoder();
    switch (en->tipo) {
        case TE::NenhumEncoder:
            return {"criar_encoder", "media_foundation", std::nullopt};
        case TE::SaidaInvalida:
            return {"encode", "formato_invalido", std::nullopt};
        case TE::Sistema:
            break;
    }
    // Reached by a failed system call alone, since the other two encoder types have returned.
    return {etapa_do_contexto_encoder(en->contexto()), "media_foundation", en->contexto()};
}

}  // namespace telvix::pipeline
