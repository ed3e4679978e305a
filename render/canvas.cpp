// render/canvas.cpp -- the 2D layer on Dear ImGui's draw lists and its OpenGL 3 renderer
#include "render/canvas.h"

#include <array>
#include <cfloat>
#include <cstdio>
#include <cmath>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_freetype.h>

#include "util/tov_file.h"

// ---- constants -------------------------------------------------------------------------------

// Every text size the overlays use, pixels; each gets its own rasterised face so text stays crisp.
constexpr std::array<float, 6> font_sizes = {16.0f, 24.0f, 36.0f, 42.0f, 48.0f, 96.0f};
constexpr uint32_t path_capacity = 8;           // shapes one path can hold
constexpr float frame_seconds = 1.0f / 60.0f;   // ImGui needs a positive frame time; nothing here animates
constexpr int font_oversample = 2;              // horizontal sub-pixel rasterisation, ImGui's sharpness knob
constexpr const char* glsl_version = "#version 150";
constexpr canvas_color default_fill = {255, 255, 255, 255};
constexpr float default_font_size = 16.0f;      // pixels
constexpr int32_t default_align = canvas_align_left | canvas_align_baseline;
// Unhinted outlines keep each glyph's advance the font's own, scaled, so text is laid out as the
// font's tables say at every size.
constexpr unsigned int font_builder_flags = ImGuiFreeTypeBuilderFlags_NoHinting;
// The atlas holds Basic Latin and Latin-1 (ImGui's default range). A damaged glyph can have an outline
// far larger than its face; the atlas builder does not check a glyph against the texture it packs it
// into, so a face with a glyph reaching farther than this many sizes from its origin is refused.
constexpr uint32_t atlas_first_codepoint = 0x20;
constexpr uint32_t atlas_last_codepoint = 0xFF;
constexpr float glyph_reach_limit = 2.0f; // font sizes
constexpr long ft_units_per_pixel = 64;   // FreeType's 26.6 fixed point

struct path_shape {
    canvas_item_kind kind; // rect or rounded rect
    float x, y, w, h;      // pixels
    float radius;          // pixels, 0 for rect
};

// ---- state -----------------------------------------------------------------------------------

// All owned here: made by canvas_init / canvas_init_recording, released by canvas_shutdown.
static ImGuiContext* context;                   // null when no canvas exists
static int32_t gl_renderer;                     // 1 when ImGui's GL renderer draws the frames
static int32_t recording;                       // 1 when fills and texts are recorded
static std::vector<unsigned char> font_data;    // the TTF file; the atlas reads it in place
static std::array<ImFont*, font_sizes.size()> fonts; // one face per entry of font_sizes
static int32_t font_loaded;                     // 1 when the font file was read and parsed
static float font_ascender;                     // font ascent / (ascent - descent), > 0
static float font_descender;                    // font descent / (ascent - descent), < 0

// Per frame, reset by canvas_begin_frame.
static int32_t in_frame;
static std::array<path_shape, path_capacity> path;
static uint32_t path_count;
static canvas_color fill_color;
static float font_size;      // pixels
static int32_t text_align;   // canvas_align_* bits
static int32_t face_set;     // 1 once "sans" was chosen and exists
static std::vector<canvas_item> recorded;

// ---- internal helpers (declared here, defined below) -------------------------------------------

static void create_context(const char* font_path);
static int32_t load_font(const char* font_path);
static bool read_metrics(const char* font_path);
static FT_Error face_open(FT_Library* library, FT_Face* face);
static void face_close(FT_Library library, FT_Face face);
static bool glyphs_fit(FT_Face face);
static void set_exact_advances();
static bool atlas_built(ImFontAtlas* atlas);
static ImFont* font_for(float size);
static canvas_item text_box(float x, float y, const char* text, const char* end);
static ImU32 to_imgui(canvas_color color);

// ---- public functions ------------------------------------------------------------------------

void canvas_init(const char* font_path) {
    create_context(font_path);
    gl_renderer = ImGui_ImplOpenGL3_Init(glsl_version) ? 1 : 0;
}

void canvas_init_recording(const char* font_path) {
    create_context(font_path);
    recording = 1;
}

void canvas_shutdown() {
    if (!context) return;
    if (gl_renderer) ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(context);
    context = nullptr;
    gl_renderer = 0;
    recording = 0;
    in_frame = 0;
    font_loaded = 0;
    fonts = {};
    font_data.clear();
    recorded.clear();
}

int32_t canvas_font_loaded() { return font_loaded; }

const std::vector<canvas_item>& canvas_recorded() { return recorded; }

void canvas_begin_frame(float width, float height) {
    if (!context || in_frame) return;
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    io.DeltaTime = frame_seconds;
    if (gl_renderer) ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    in_frame = 1;
    path_count = 0;
    fill_color = default_fill;
    font_size = default_font_size;
    text_align = default_align;
    face_set = 0;
    recorded.clear();
}

void canvas_end_frame() {
    if (!in_frame) return;
    ImGui::Render();
    if (gl_renderer) ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    in_frame = 0;
}

void canvas_begin_path() { path_count = 0; }

void canvas_rect(float x, float y, float w, float h) {
    if (path_count == path_capacity) return;
    path[path_count++] = {canvas_item_rect, x, y, w, h, 0.0f};
}

void canvas_rounded_rect(float x, float y, float w, float h, float radius) {
    if (path_count == path_capacity) return;
    path[path_count++] = {canvas_item_rounded_rect, x, y, w, h, radius};
}

void canvas_fill_color(canvas_color color) { fill_color = color; }

void canvas_fill() {
    if (!in_frame) return;
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    for (uint32_t i = 0; i < path_count; i++) {
        const path_shape& shape = path[i];
        list->AddRectFilled(ImVec2(shape.x, shape.y), ImVec2(shape.x + shape.w, shape.y + shape.h),
                            to_imgui(fill_color), shape.radius);
        if (recording) {
            canvas_item item{};
            item.kind = shape.kind;
            item.x = shape.x;
            item.y = shape.y;
            item.w = shape.w;
            item.h = shape.h;
            item.radius = shape.radius;
            item.color = fill_color;
            recorded.push_back(item);
        }
    }
}

void canvas_font_face(const char* face) {
    face_set = (font_loaded && face && std::strcmp(face, canvas_face_sans) == 0) ? 1 : 0;
}

void canvas_font_size(float size) { font_size = size; }

void canvas_text_align(int32_t align) { text_align = align; }

void canvas_text(float x, float y, const char* text, const char* end) {
    if (!in_frame || !face_set || !text) return;
    canvas_item item = text_box(x, y, text, end);
    ImFont* font = font_for(font_size);
    // ImGui places a face's baseline Ascent (in its own size's pixels) below the point it is given.
    float baseline = item.y + font_ascender * font_size;
    float top = baseline - font->Ascent * (font_size / font->FontSize);
    ImGui::GetBackgroundDrawList()->AddText(font, font_size, ImVec2(item.x, top), to_imgui(fill_color),
                                            text, end);
    if (recording) recorded.push_back(item);
}

// ---- internal helpers ------------------------------------------------------------------------

static void create_context(const char* font_path) {
    canvas_shutdown();
    IMGUI_CHECKVERSION();
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr; // no imgui.ini beside the game
    io.LogFilename = nullptr;
    io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    io.Fonts->FontBuilderFlags = font_builder_flags;
    font_loaded = load_font(font_path);
    if (font_loaded && !atlas_built(io.Fonts)) {
        std::printf("Could not use the font %s: FreeType cannot rasterise its characters\n", font_path);
        io.Fonts->Clear();
        fonts = {};
        font_data.clear();
        font_loaded = 0;
    }
    if (font_loaded) set_exact_advances();
    if (!font_loaded) {
        io.Fonts->AddFontDefault(); // the atlas must hold a face; texts are skipped anyway
        io.Fonts->Build();
    }
}

// Reads the TrueType file, keeps its vertical metrics, and adds one face per size. A missing file is
// no fault (texts are skipped); a file FreeType refuses is reported in one line.
static int32_t load_font(const char* font_path) {
    FILE* file = font_path ? tov_file_open_regular(font_path, tov_file_access::read, nullptr) : nullptr;
    if (!file) return 0;
    std::vector<unsigned char> bytes;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        long length = std::ftell(file);
        if (length > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
            bytes.resize(static_cast<size_t>(length));
            if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
        }
    }
    std::fclose(file);
    font_data = std::move(bytes);
    if (!read_metrics(font_path)) {
        font_data.clear();
        return 0;
    }
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    config.OversampleH = font_oversample;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    for (size_t i = 0; i < font_sizes.size(); i++)
        fonts[i] = atlas->AddFontFromMemoryTTF(font_data.data(), static_cast<int>(font_data.size()), font_sizes[i],
                                               &config);
    return 1;
}

// The ascender and descender lines of the face in font_data, through FreeType, which checks a font's
// tables against the file (a damaged font is refused, never read out of bounds).
static bool read_metrics(const char* font_path) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    const FT_Error error = face_open(&library, &face);
    bool usable = false;
    if (error != 0) {
        std::printf("Could not use the font %s: FreeType error %d\n", font_path, error);
    } else if (!FT_IS_SCALABLE(face) || face->ascender - face->descender <= 0) {
        std::printf("Could not use the font %s: no scalable outlines with a line height\n", font_path);
    } else if (!glyphs_fit(face)) {
        std::printf("Could not use the font %s: a glyph reaches far beyond its size\n", font_path);
    } else {
        const float height = static_cast<float>(face->ascender - face->descender);
        font_ascender = static_cast<float>(face->ascender) / height;
        font_descender = static_cast<float>(face->descender) / height;
        usable = true;
    }
    face_close(library, face);
    return usable;
}

// A FreeType face on font_data (an empty file is refused like any other). Both come back null on
// failure; face_close takes either way.
static FT_Error face_open(FT_Library* library, FT_Face* face) {
    *library = nullptr;
    *face = nullptr;
    FT_Error error = FT_Init_FreeType(library);
    if (error == 0) {
        error = font_data.empty() ? FT_Err_Invalid_Stream_Operation
                                  : FT_New_Memory_Face(*library, font_data.data(),
                                                       static_cast<FT_Long>(font_data.size()), 0, face);
    }
    return error;
}

static void face_close(FT_Library library, FT_Face face) {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
}

// Whether every glyph the atlas will hold, at the largest size, stays within glyph_reach_limit sizes
// of its origin. Outlines scale with the size, so the smaller faces fit too. Glyphs that do not load
// are left out by the atlas builder as well.
static bool glyphs_fit(FT_Face face) {
    const float largest = font_sizes.back();
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM; // the size is the ascender-to-descender height
    request.height = static_cast<FT_Long>(largest) * ft_units_per_pixel;
    if (FT_Request_Size(face, &request) != 0) return false;
    const FT_Pos reach = static_cast<FT_Pos>(glyph_reach_limit * largest) * ft_units_per_pixel;
    for (uint32_t c = atlas_first_codepoint; c <= atlas_last_codepoint; c++) {
        const FT_UInt index = FT_Get_Char_Index(face, c);
        if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
        if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
        FT_BBox box{};
        FT_Outline_Get_CBox(&face->glyph->outline, &box);
        if (box.xMin < -reach || box.yMin < -reach || box.xMax > reach || box.yMax > reach) return false;
    }
    return true;
}

// Builds the atlas; false when it fails or a face came out without a single glyph to draw.
static bool atlas_built(ImFontAtlas* atlas) {
    if (!atlas->Build()) return false;
    for (const ImFont* font : fonts)
        if (font->Glyphs.empty()) return false;
    return true;
}

// The atlas builder rounds each glyph's advance up to whole pixels of its face's size; text is laid
// out with the font's own advances scaled exactly, as the overlays were placed.
static void set_exact_advances() {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (face_open(&library, &face) == 0) {
        const float height = static_cast<float>(face->ascender - face->descender);
        for (ImFont* font : fonts) {
            const float scale = font->FontSize / height;
            for (ImFontGlyph& glyph : font->Glyphs) {
                const FT_UInt index = FT_Get_Char_Index(face, glyph.Codepoint);
                FT_Fixed advance = 0;
                if (index != 0 && FT_Get_Advance(face, index, FT_LOAD_NO_SCALE, &advance) == 0)
                    glyph.AdvanceX = static_cast<float>(advance) * scale;
            }
            font->BuildLookupTable();
        }
    }
    face_close(library, face);
}

// The face rasterised nearest to the size asked for; ImGui scales it to the exact size.
static ImFont* font_for(float size) {
    size_t best = 0;
    for (size_t i = 1; i < font_sizes.size(); i++)
        if (std::abs(font_sizes[i] - size) < std::abs(font_sizes[best] - size)) best = i;
    return fonts[best];
}

// Resolves where a text goes: horizontally by its advance width, vertically by the font's
// ascender and descender lines scaled so that the line box is exactly the font size tall.
static canvas_item text_box(float x, float y, const char* text, const char* end) {
    float width = font_for(font_size)->CalcTextSizeA(font_size, FLT_MAX, 0.0f, text, end).x;
    float left = x;
    if (text_align & canvas_align_left) left = x;
    else if (text_align & canvas_align_right) left = x - width;
    else if (text_align & canvas_align_center) left = x - width * 0.5f;

    float baseline = y;
    if (text_align & canvas_align_top) baseline = y + font_ascender * font_size;
    else if (text_align & canvas_align_middle) baseline = y + (font_ascender + font_descender) * 0.5f * font_size;
    else if (text_align & canvas_align_baseline) baseline = y;
    else if (text_align & canvas_align_bottom) baseline = y + font_descender * font_size;

    canvas_item item{};
    item.kind = canvas_item_text;
    item.x = left;
    item.y = baseline - font_ascender * font_size;
    item.w = width;
    item.h = (font_ascender - font_descender) * font_size;
    item.color = fill_color;
    item.anchor_x = x;
    item.anchor_y = y;
    item.size = font_size;
    item.align = text_align;
    item.text = end ? std::string(text, end) : std::string(text);
    return item;
}

static ImU32 to_imgui(canvas_color color) { return IM_COL32(color.r, color.g, color.b, color.a); }
