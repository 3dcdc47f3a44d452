-- head: what the system sets up inside a program's process before the
-- program's own code runs, so that a program can simply draw, read buttons
-- and play notes.
--
-- The root joins the lines of this file into one (dropping the comment
-- lines) and puts that line in front of the program's first line, so the
-- program's line numbers stay as they are. Keep every comment on a line of
-- its own, and keep the code in one do-block.
do
-- the numbers shared with the kernel, under its names (generated at build)
local sys = load(fetch("/system/names.lua"), "=names")()
-- the display: an array mapped over video memory, also the draw target
local screen = userdata("u8", 480, 270)
_map_ram(screen, sys.MEM_VIDEO)
_set_draw_target(screen)
poke2(sys.MEM_DISPLAY_WIDTH, 480, 270)
-- read, write, sprite and shape masks; default palettes and colour tables
local all = sys.MEM_MASK_ALL
poke(sys.GFX_REG_READ_MASK, all, all, all, all)
pal()
-- the system font for print
local hex = fetch("/system/font.hex"):gsub("%s", "")
userdata("u8", #hex // 2, hex):poke(sys.MEM_FONT0)
poke(sys.PRINT_REG_FONT0, sys.MEM_FONT0 >> 8)
-- sound: sfx, music and default mix volumes at unity; tracks, instruments
-- and music patterns from 0x30000, where instrument 0 is the default one
poke(sys.ADDR_SFX_VOLUME, 64, 64, 64)
poke(sys.ADDR_SFX_BASE, 3, 3)
-- pictures: bit 1 of the process flags holds the picture back from the
-- window manager while the program draws; flip clears it, and it is set
-- again when the program carries on after the flip (in the next frame), so
-- only finished pictures are shown
local peek, poke, flags = peek, poke, sys.MEM_PROC_FLAGS
local function hold_picture() poke(flags, peek(flags) | 2) end
hold_picture()
-- buttons: refreshed at the start of every frame (the end of each flip),
-- until the program refreshes them itself
local update_buttons, plain_flip, refresh = _update_buttons, flip, true
_update_buttons = function(...) refresh = false return update_buttons(...) end
local function flip_and_refresh(...) plain_flip(...) hold_picture() if refresh then update_buttons(true) end end
flip, _flip = flip_and_refresh, flip_and_refresh
update_buttons(true)
-- processes the program starts get this head too, as the root puts it in
-- front of the program, each with a seed of its own drawn from this
-- process's generator as the system seeded it (before the program can
-- reseed it)
local create, with_head = _create_process_from_code, load(fetch("/system/with_head.lua"), "=with_head")()
local seed_base, seeds = math.floor(rnd(0x40000000)) * 0x100000, 0
_create_process_from_code = function(code, ...)
if type(code) == "string" then
seeds = seeds + 1
code = with_head(code, seed_base + seeds)
end
return create(code, ...)
end
end;
