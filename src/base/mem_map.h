// The fixed map of a process's 16 MB memory: every register and region that
// the system reads or writes at a fixed address, one name each. Everything
// not listed is free for scripts. Names keep the prefix of the part that
// mainly reads them (MEM_ kernel and display, PRINT_REG_ the text printer,
// GFX_REG_ the rasteriser, DRAW_ the draw bindings, ADDR_ the audio engine).
#pragma once
#include <cstdint>

// Regions.
constexpr uint32_t MEM_EXIT_STATUS = 0x0;              // the root's byte: the run's exit status
constexpr uint32_t MEM_FONT0 = 0x4000;                  // 4 KB: font 0 (font 1 follows the registers)
constexpr uint32_t MEM_COLOUR_TABLES = 0x8000;          // 4 tables of 64 x 64 bytes, one per page
constexpr uint32_t DRAW_SPRITE_FLAGS = 0xC000;          // 8 KB: a flag byte per sprite
constexpr uint32_t MEM_VIDEO = 0x10000;                 // 480 x 270 bytes, the display of process 3
constexpr uint32_t MEM_DEFAULT_INSTRUMENT = 0x40000;    // instrument 0 nodes, written at process start
constexpr uint32_t MEM_DEFAULT_INSTRUMENT_ENV = 0x40100;  // its envelope 0
constexpr uint32_t MEM_DEFAULT_INSTRUMENT_WT = 0x401E0;   // its wavetable slot
constexpr uint32_t MEM_MAP_ADDR = 0x100000;             // an i16 array mapped here is the map
constexpr uint32_t MEM_WAVETABLE = 0xF78000;            // default wavetable up to 0xFFFFFF

// Display registers.
constexpr uint32_t MEM_PALETTES = 0x5000;               // 4 x 64 x u32 0x00RRGGBB
constexpr uint32_t MEM_SCANLINE_SELECT = 0x5400;        // 2 bits a line; 120 bytes cleared by pal()
constexpr uint32_t MEM_DISPLAY_WIDTH = 0x5478;          // i16
constexpr uint32_t MEM_DISPLAY_HEIGHT = 0x547A;         // i16
constexpr uint32_t MEM_VIDEO_MODE = 0x547C;             // 3 and 4 are the small modes
constexpr uint32_t MEM_BLIT_MASK = 0x547D;              // mask of _blit_process_video
constexpr uint32_t MEM_PROC_FLAGS = 0x547F;             // bit 0 incremental gc, bit 1 no video, bits 2-3 audio
constexpr uint32_t MEM_DISPLAY_PALETTE_MAP = 0x5480;    // 64 bytes

// Printer registers.
constexpr uint32_t PRINT_REG_CURSOR_X = 0x54F0;         // i32
constexpr uint32_t PRINT_REG_CURSOR_Y = 0x54F4;         // i32
constexpr uint32_t PRINT_REG_MARGIN = 0x54F8;           // i32
constexpr uint32_t PRINT_REG_FLAGS = 0x5F36;            // bit 2: no newline after the text (also map flags)
constexpr uint32_t PRINT_REG_FONT0 = 0x5F56;            // font address high bytes
constexpr uint32_t PRINT_REG_FONT1 = 0x5F57;
constexpr uint32_t PRINT_REG_STYLE = 0x5F58;
constexpr uint32_t PRINT_REG_SIZES = 0x5F59;
constexpr uint32_t PRINT_REG_WIDE_TAB = 0x5F5A;
constexpr uint32_t PRINT_REG_OFFSETS = 0x5F5B;

// Draw-state registers.
constexpr uint32_t GFX_REG_FILLP = 0x5500;              // 8 bytes, row y & 7, bit x & 7
constexpr uint32_t GFX_REG_READ_MASK = 0x5508;
constexpr uint32_t GFX_REG_WRITE_MASK = 0x5509;
constexpr uint32_t GFX_REG_SPRITE_MASK = 0x550A;        // target mask of sprites, blits, tlines
constexpr uint32_t GFX_REG_SHAPE_MASK = 0x550B;         // target mask of pixels, spans, shapes
constexpr uint32_t GFX_REG_PEN = 0x550C;                // u16
constexpr uint32_t DRAW_REG_MAP_CELL_W = 0x550E;
constexpr uint32_t DRAW_REG_MAP_CELL_H = 0x550F;
constexpr uint32_t GFX_REG_CAMERA_X = 0x5510;           // i32
constexpr uint32_t GFX_REG_CAMERA_Y = 0x5514;           // i32
constexpr uint32_t DRAW_REG_LINE_STATE = 0x551F;        // u8, then the line end point
constexpr uint32_t DRAW_REG_LINE_X = 0x5520;            // i32
constexpr uint32_t DRAW_REG_LINE_Y = 0x5524;            // i32
constexpr uint32_t GFX_REG_CLIP = 0x5528;               // 4 x u16: x0 y0 x1 y1
constexpr uint32_t GFX_REG_TLINE_OX = 0x5530;           // i16
constexpr uint32_t GFX_REG_TLINE_OY = 0x5532;           // i16
constexpr uint32_t GFX_REG_TLINE_WX = 0x5534;           // u16
constexpr uint32_t GFX_REG_TLINE_WY = 0x5536;           // u16

// The value every mask register is reset to: all six colour bits.
constexpr uint8_t MEM_MASK_ALL = 0x3F;

// Audio registers.
constexpr uint32_t ADDR_SFX_VOLUME = 0x5538;
constexpr uint32_t ADDR_MUSIC_VOLUME = 0x5539;
constexpr uint32_t ADDR_DEFAULT_MIX_VOL = 0x553A;
constexpr uint32_t ADDR_SFX_BASE = 0x553C;              // high byte of the sfx base (x 0x10000)
constexpr uint32_t ADDR_MUSIC_BASE = 0x553D;            // high byte of the music base

// Input registers.
constexpr uint32_t MEM_BUTTON_BYTES = 0x5580;           // 8 players x 16 buttons
constexpr uint32_t MEM_MOUSE_EVENT_SENS = 0x5F28;       // mouse lock, read from process 3
constexpr uint32_t MEM_MOUSE_MOVE_SENS = 0x5F29;
constexpr uint32_t MEM_MOUSE_LOCK_FLAGS = 0x5F2D;       // bit 2 asks for the lock, bit 3 hides the pointer
constexpr uint32_t MEM_BTNP_DELAY = 0x5F5C;
constexpr uint32_t MEM_BTNP_INTERVAL = 0x5F5D;
