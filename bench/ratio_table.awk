# The table of the figures that matter, from one run of tavrix_bench (its JSON output, the
# first file) and one of tavrix_latency_bench (its output, the second file: lines of a figure's
# name, Tavrix's value and the VNC peer's; the browser client's are Tavrix's, named browser_*,
# set beside TavrixMobile's of the same name, and so are those of TavrixServer on sway, named
# sway_*); tavrix_phone_bench's lines follow in the same file, named phone_*, with noVNC's
# figure in the place of the VNC peer's and their ratio after it (the table works its own out);
# those named phone_tls_* hold the Tavrix page's figure over TLS in the first place and over
# plain HTTP in the second.
# A figure the run did not produce shows as "-".
# Plain awk, as Debian ships it.
#
#   awk -f bench/ratio_table.awk BENCH_JSON LATENCY_OUTPUT

function text(s) {
    gsub(/[",\[\]]/, "", s)
    return s
}

# By name, not by order: an empty first file (a failed run) must not shift the second.
{ file = FILENAME == ARGV[1] ? 1 : 2 }

file == 1 && /^ *"date":/ { date = text($2) }
file == 1 && /^ *"num_cpus":/ { cpus = text($2) }
file == 1 && /^ *"load_avg":/ { split(text($2), load, ","); loads = sprintf("%.1f", load[1]) }
file == 1 && /^ *"name":/ { name = text($2) }
file == 1 && /^ *"time_unit":/ { unit[name] = text($2) }
file == 1 && /^ *"[a-z_]+": -?[0-9]/ { key = text($1); sub(/:$/, "", key); value[name, key] = text($2) + 0 }
# Each note once: both rows start a TavrixServer at the same settings.
file == 2 && /^tavrix_latency_bench: / {
    sub(/^tavrix_latency_bench: /, "")
    if (!seen[$0]++) notes = notes "  (" $0 ")\n"
}
file == 2 && /^tavrix_phone_bench: / {
    sub(/^tavrix_phone_bench: /, "")
    # Once each: both spans print the same note.
    if (!phone_seen[$0]++) phone_notes = phone_notes "  (" $0 ")\n"
}
file == 2 && NF >= 3 && $1 ~ /^[a-z0-9_]+$/ { ours[$1] = $2; theirs[$1] = $3 }

function has(bm, key) { return (bm, key) in value }
function get(bm, key) { return value[bm, key] }

# The benchmark's wall time per iteration in microseconds, or -1.
function micros(bm,    scale) {
    if (!has(bm, "real_time")) return -1
    scale = unit[bm] == "ns" ? 0.001 : unit[bm] == "ms" ? 1000 : unit[bm] == "s" ? 1e6 : 1
    return get(bm, "real_time") * scale
}

function show(number, format) { return number < 0 ? "-" : sprintf(format, number) }
function counter(bm, key, format) { return has(bm, key) ? sprintf(format, get(bm, key)) : "-" }

# One line of the table, without trailing blanks.
function section(what, time, first, second,    out) {
    out = sprintf("%-32s %12s %18s %18s", what, time, first, second)
    sub(/ +$/, "", out)
    print out
}
function row(what, time, first, second) { section("  " what, time, first, second) }

function frame_step(width, height,    bm) {
    bm = "BM_FrameStep/" width "/" height
    row(width " x " height, counter(bm, "frame_us", "%.1f us"), counter(bm, "ratio_to_memcmp", "%.2f"),
        counter(bm, "ratio_to_memcmp_grab", "%.2f"))
}

function preview(width, height, viewWidth, viewHeight,    bm) {
    bm = "BM_ScreenPreview/" width "/" height "/" viewWidth "/" viewHeight
    row(width "x" height " to " viewWidth "x" viewHeight, counter(bm, "fast_us", "%.1f us"),
        counter(bm, "literal_over_fast", "%.2f"), counter(bm, "fast_over_memcpy", "%.2f"))
}

# Encode and decode of one 96 x 96 block; args is the benchmark arguments after the size.
function block(format, label, args,    encode, decode, ratio) {
    encode = "BM_Encode" format "/size:96/" args
    decode = "BM_Decode" format "/size:96/" args
    ratio = micros(encode) > 0 && micros(decode) > 0 ? micros(encode) / micros(decode) : -1
    row(label " encode", show(micros(encode), "%.1f us"), counter(encode, "x_memcpy", "%.0f"), "")
    row(label " decode", show(micros(decode), "%.1f us"), counter(decode, "x_memcpy", "%.0f"), show(ratio, "%.2f"))
}

function figure(values, key, unit) {
    return key in values && values[key] != "-" ? values[key] unit : "-"
}

# One figure (first[firstKey]) beside another (second[secondKey]) and their ratio.
function pair(label, first, firstKey, second, secondKey, unit,    ratio) {
    ratio = "-"
    if (firstKey in first && secondKey in second && first[firstKey] != "-" && second[secondKey] + 0 > 0)
        ratio = sprintf("%.2f", first[firstKey] / second[secondKey])
    row(label, figure(first, firstKey, unit), figure(second, secondKey, unit), ratio)
}
# Tavrix's figure (ourKey), the VNC peer's (theirKey) and their ratio.
function against(label, ourKey, theirKey, unit) { pair(label, ours, ourKey, theirs, theirKey, unit) }
function beside(label, key, unit) { against(label, key, key, unit) }
# The browser client's figure beside TavrixMobile's: both Tavrix's, from one server each.
function browser(label, key, unit) { pair(label, ours, "browser_" key, ours, key, unit) }
# TavrixServer's figure on sway beside the same on X11.
function sway(label, key, unit) { pair(label, ours, "sway_" key, ours, key, unit) }
function count(label, key) { row(label, figure(ours, key, ""), figure(theirs, key, ""), "") }

END {
    # scripts/bench --phone-only: the phone section alone.
    if (date == "" && !("change_count" in ours) && !("sway_change_count" in ours) && ("phone_signin_ms" in ours)) {
        print "\nTavrix benchmarks: the phone run alone\n"
        phone()
        exit
    }
    if (date == "") print "\nTavrix benchmarks: tavrix_bench gave no results\n"
    else printf "\nTavrix benchmarks: %s, %s CPUs, load %s when the run began\n\n", date, cpus, loads
    section("Frame step, unchanged view", "per step", "x memcmp 24-bit", "x memcmp 32-bit")
    frame_step(320, 188)
    frame_step(1920, 1080)
    frame_step(3840, 2160)
    section("Preview of the whole desktop", "per preview", "literal / fast", "x memcpy desktop")
    preview(1920, 1080, 240, 268)
    preview(1920, 1080, 320, 188)
    preview(3840, 2160, 240, 268)
    preview(3840, 2160, 320, 188)
    section("Block of 96 x 96", "per block", "x memcpy block", "encode / decode")
    block("Png", "PNG, desktop", "content:0")
    block("Png", "PNG, noise", "content:1")
    block("Jpeg", "JPEG q10, desktop", "content:0/quality:10")
    block("Jpeg", "JPEG q10, noise", "content:1/quality:10")
    section("Beside VNC (x11vnc, TigerVNC)", "Tavrix", "VNC", "Tavrix / VNC")
    beside("8 x 8 change, median", "change_median_ms", " ms")
    beside("8 x 8 change, 95th pct", "change_p95_ms", " ms")
    count("  changes measured", "change_count")
    beside("whole-view change, median", "whole_view_median_ms", " ms")
    beside("whole-view change, 95th pct", "whole_view_p95_ms", " ms")
    count("  changes measured", "whole_view_count")
    # The VNC viewer shows all of its desktop and has no view to move: its whole-view change
    # stands beside the view move.
    against("view move*, median", "view_move_median_ms", "whole_view_median_ms", " ms")
    against("view move*, 95th pct", "view_move_p95_ms", "whole_view_p95_ms", " ms")
    count("  moves measured", "view_move_count")
    beside("server CPU, idle", "idle_cpu_percent", " %")
    beside("server CPU, 40 changes/s", "busy_cpu_percent", " %")
    print "  (* VNC: its whole-view change, as its viewer has no view to move)"
    section("Browser (headless Chromium)", "browser", "TavrixMobile", "browser / Mobile")
    browser("8 x 8 change, median", "change_median_ms", " ms")
    browser("8 x 8 change, 95th pct", "change_p95_ms", " ms")
    row("  changes measured", figure(ours, "browser_change_count", ""), figure(ours, "change_count", ""), "")
    section("On headless sway (pixman)", "sway", "X11", "sway / X11")
    sway("8 x 8 change, median", "change_median_ms", " ms")
    sway("8 x 8 change, 95th pct", "change_p95_ms", " ms")
    row("  changes measured", figure(ours, "sway_change_count", ""), figure(ours, "change_count", ""), "")
    sway("whole-view change, median", "whole_view_median_ms", " ms")
    sway("whole-view change, 95th pct", "whole_view_p95_ms", " ms")
    row("  changes measured", figure(ours, "sway_whole_view_count", ""), figure(ours, "whole_view_count", ""), "")
    sway("server CPU, idle", "idle_cpu_percent", " %")
    sway("server CPU, 40 changes/s", "busy_cpu_percent", " %")
    printf "%s", notes
    phone()
}

function phone() {
    section("Phone page beside noVNC", "Tavrix", "noVNC", "Tavrix / noVNC")
    beside("sign-in, page", "phone_signin_ms", " ms")
    row("sign-in, TavrixMobile (TLS)", figure(ours, "phone_mobile_signin_ms", " ms"), "-", "")
    beside("8 x 8 change, median", "phone_change_median_ms", " ms")
    beside("8 x 8 change, 95th pct", "phone_change_p95_ms", " ms")
    count("  changes shown", "phone_change_count")
    count("  never shown in 2 s", "phone_change_missed")
    beside("received per minute", "phone_kbytes_per_minute", " kB")
    beside("  sent on TCP per minute", "phone_wire_kbytes_per_minute", " kB")
    beside("page main thread CPU", "phone_page_cpu_percent", " %")
    beside("server CPU", "phone_server_cpu_percent", " %")
    beside("whole-view change, median", "phone_whole_view_median_ms", " ms")
    beside("whole-view change, 95th pct", "phone_whole_view_p95_ms", " ms")
    count("  changes measured", "phone_whole_view_count")
    against("view move*, median", "phone_view_move_median_ms", "phone_whole_view_median_ms", " ms")
    against("view move*, 95th pct", "phone_view_move_p95_ms", "phone_whole_view_p95_ms", " ms")
    row("  moves measured", figure(ours, "phone_view_move_count", ""), "-", "")
    print "  (* noVNC: its whole-view change, as it shows all of the desktop and has no view to move)"
    print "  (server CPU: TavrixServer; x11vnc and websockify together)"
    section("Phone page over TLS beside plain", "wss", "ws", "wss / ws")
    beside("sign-in from navigation", "phone_tls_signin_load_ms", " ms")
    beside("sign-in from WebSocket", "phone_tls_signin_socket_ms", " ms")
    beside("8 x 8 change, median", "phone_tls_change_median_ms", " ms")
    beside("8 x 8 change, 95th pct", "phone_tls_change_p95_ms", " ms")
    count("  changes shown", "phone_tls_change_count")
    count("  never shown in 2 s", "phone_tls_change_missed")
    beside("received per minute", "phone_tls_kbytes_per_minute", " kB")
    beside("  sent on TCP per minute", "phone_tls_wire_kbytes_per_minute", " kB")
    beside("  TCP bytes per payload byte", "phone_tls_wire_per_payload", "")
    beside("page main thread CPU", "phone_tls_page_cpu_percent", " %")
    beside("server CPU", "phone_tls_server_cpu_percent", " %")
    print "  (wss: the page at https://, its WebSocket wss://; ws: http:// and ws://; sign-ins: medians of 5, each in a fresh browser context)"
    printf "%s", phone_notes
}
