-- tavrin.lua: a Wireshark / tshark dissector for the traffic between a proofing client and
-- its controllers and proofers.
--
--   tavrin_disc  the 512-byte discovery records (UDP 30213 and 30214)
--   tavrin       the 16-byte message header on the CSD and proofer ports, the XML body
--                (handed to Wireshark's XML dissector), the trailing packet of "PRFD" and
--                the file block of "XFIL"
--   tavrin_data  the data packets of a proof's raster files (their own TCP connection, or
--                the trailing part of "PRFD" messages)
--   tavrin_iprf  an IPRF file, once all packets of a file have been seen (shown in the
--                frame of the file's last packet, in its own "Reassembled IPRF" tab)
--
-- Use:  tshark -X lua_script:tools/wireshark/tavrin.lua -r capture.pcap
--       or copy the file into Wireshark's personal Lua plugins folder.
-- The ports are preferences of the "tavrin" protocol (Edit > Preferences > Protocols >
-- TAVRIN, or -o tavrin.csd_ports:30202); connections on other ports are recognised by their
-- first bytes as long as "heuristics" is on.
--
-- Reassembly of raster files runs during the first pass over the capture, in frame order.

local bit = bit32 or bit

local ESC = 0x1B

-- ---------------------------------------------------------------------------------------
-- Protocols and preferences
-- ---------------------------------------------------------------------------------------

local p_msg = Proto("tavrin", "TAVRIN proofing messages")
local p_disc = Proto("tavrin_disc", "TAVRIN discovery")
local p_data = Proto("tavrin_data", "TAVRIN data packet")
local p_iprf = Proto("tavrin_iprf", "TAVRIN IPRF raster file")

local defaults = {
    discovery_ports = "30213-30214",
    csd_ports = "30202",
    proofer_ports = "30208-30221",
    data_ports = "",
}

p_msg.prefs.discovery_ports = Pref.range("Discovery UDP ports", defaults.discovery_ports,
    "UDP ports of the discovery records (group port and controller port)", 65535)
p_msg.prefs.csd_ports = Pref.range("CSD TCP ports", defaults.csd_ports,
    "TCP ports of the controllers' XML service (CSD)", 65535)
p_msg.prefs.proofer_ports = Pref.range("Proofer TCP ports", defaults.proofer_ports,
    "TCP ports of the proofers (DFE and UI ports)", 65535)
p_msg.prefs.data_ports = Pref.range("Data TCP ports", defaults.data_ports,
    "TCP ports that carry only data packets (proofers choose them per proof; the heuristic " ..
    "finds them too)", 65535)
p_msg.prefs.packet_size = Pref.uint("Data packet size", 65536,
    "Size of every data packet, unless a \"PRFD\" message names another")
p_msg.prefs.heuristics = Pref.bool("Heuristics", true,
    "Recognise messages and data packets on any TCP port, and discovery records on any " ..
    "UDP port, by their first bytes")
p_msg.prefs.plane_records = Pref.bool("Show plane records", true,
    "List every row and plane record of a reassembled IPRF file")

-- ---------------------------------------------------------------------------------------
-- Fields
-- ---------------------------------------------------------------------------------------

local disc_kinds = { [0] = "multicast", [1000] = "unicast" }

local f = {
    -- discovery
    d_code = ProtoField.string("tavrin_disc.code", "Record code", base.ASCII),
    d_kind = ProtoField.string("tavrin_disc.kind", "Record kind"),
    d_one = ProtoField.uint32("tavrin_disc.request_one", "Request word 1", base.DEC),
    d_req_kind = ProtoField.uint32("tavrin_disc.request_kind", "Request kind", base.DEC, disc_kinds),
    d_reply_port = ProtoField.uint16("tavrin_disc.reply_port", "Reply port", base.DEC),
    d_tail_zero = ProtoField.bool("tavrin_disc.tail_zero", "Rest of the request is zero"),
    d_text = ProtoField.string("tavrin_disc.text", "Text (Seq#)", base.ASCII),
    d_friendly = ProtoField.string("tavrin_disc.friendly_name", "Friendly name (cFriendlyName)"),
    d_mac = ProtoField.string("tavrin_disc.mac_address", "Controller key (cMacAddress)"),
    d_csd_port = ProtoField.uint16("tavrin_disc.csd_port", "CSD port", base.DEC),
    d_seq = ProtoField.uint8("tavrin_disc.seq", "Seq#", base.DEC),
    d_unicast = ProtoField.uint8("tavrin_disc.unicast", "Unicast flag", base.DEC,
        { [0] = "multicast", [1] = "unicast" }),
    d_table_flag = ProtoField.uint16("tavrin_disc.table_flag", "Table flag", base.DEC),
    d_has_table = ProtoField.bool("tavrin_disc.has_table",
        "Proofer table valid (else the controller is its one proofer)"),
    d_count = ProtoField.uint8("tavrin_disc.proofer_count", "Proofer count (cProoferCount)", base.DEC),
    d_table = ProtoField.bytes("tavrin_disc.table", "Proofer table"),
    d_entry = ProtoField.none("tavrin_disc.proofer", "Proofer"),
    d_entry_index = ProtoField.uint8("tavrin_disc.proofer.index", "Entry", base.DEC),
    d_entry_dfe = ProtoField.uint16("tavrin_disc.proofer.dfe_port", "DFE port", base.DEC),
    d_entry_ui = ProtoField.uint16("tavrin_disc.proofer.ui_port", "UI port", base.DEC),
    d_entry_name = ProtoField.string("tavrin_disc.proofer.name", "Name", base.UNICODE),
    d_entry_valid = ProtoField.bool("tavrin_disc.proofer.valid", "Valid (both ports set)"),

    -- message header
    m_service = ProtoField.string("tavrin.service", "Service code", base.ASCII),
    m_key = ProtoField.uint32("tavrin.key", "nKey", base.DEC_HEX),
    m_key_text = ProtoField.string("tavrin.key_text", "nKey as characters", base.ASCII),
    m_type = ProtoField.string("tavrin.type", "Message type", base.ASCII),
    m_length = ProtoField.int32("tavrin.length", "Body length", base.DEC),
    m_direction = ProtoField.string("tavrin.direction", "Direction"),
    m_body = ProtoField.bytes("tavrin.body", "XML body"),
    m_root = ProtoField.string("tavrin.root", "Root element"),
    m_file_count = ProtoField.uint32("tavrin.file_count", "File count", base.DEC),
    m_file_size = ProtoField.uint32("tavrin.file_size", "File size", base.DEC),
    m_file_data = ProtoField.bytes("tavrin.file_data", "File contents"),
    m_raw_block = ProtoField.bytes("tavrin.raw_block", "Raw data block"),

    -- data packet
    p_magic = ProtoField.string("tavrin_data.magic", "Magic", base.ASCII),
    p_flags = ProtoField.uint32("tavrin_data.flags", "Flags", base.HEX),
    p_last = ProtoField.bool("tavrin_data.flags.last", "Last packet of the file", 32, nil, 2),
    p_file = ProtoField.uint32("tavrin_data.file", "File number", base.DEC),
    p_length = ProtoField.uint32("tavrin_data.payload_length", "Payload length", base.DEC),
    p_payload = ProtoField.bytes("tavrin_data.payload", "Payload"),
    p_filler = ProtoField.bytes("tavrin_data.filler", "Filler"),
    p_file_bytes = ProtoField.uint64("tavrin_data.file_bytes", "File bytes so far", base.DEC),
    p_file_packets = ProtoField.uint32("tavrin_data.file_packets", "Packets of the file", base.DEC),
    p_first_frame = ProtoField.framenum("tavrin_data.first_frame", "First packet of the file"),

    -- IPRF
    i_size = ProtoField.uint64("tavrin_iprf.size", "File size", base.DEC),
    i_field = ProtoField.string("tavrin_iprf.field", "Header field", base.ASCII),
    i_height = ProtoField.uint32("tavrin_iprf.height", "Height (h)", base.DEC),
    i_width = ProtoField.uint32("tavrin_iprf.width", "Width (w)", base.DEC),
    i_v = ProtoField.uint32("tavrin_iprf.v", "Field v", base.DEC),
    i_yres = ProtoField.string("tavrin_iprf.y_resolution", "Vertical resolution (y)", base.ASCII),
    i_xres = ProtoField.string("tavrin_iprf.x_resolution", "Horizontal resolution (x)", base.ASCII),
    i_u = ProtoField.uint8("tavrin_iprf.u", "Field u", base.DEC),
    i_compression = ProtoField.uint8("tavrin_iprf.compression", "Compression (b)", base.DEC,
        { [1] = "PackBits", [2] = "zlib" }),
    i_contone = ProtoField.uint8("tavrin_iprf.contone", "8-bit data (f)", base.DEC),
    i_colorspace = ProtoField.string("tavrin_iprf.color_space", "Planes (s)", base.ASCII),
    i_unknown = ProtoField.bytes("tavrin_iprf.unknown_value", "Value of an unknown field"),
    i_end_header = ProtoField.none("tavrin_iprf.end_of_header", "End of header"),
    i_rows = ProtoField.uint32("tavrin_iprf.rows", "Rows", base.DEC),
    i_records = ProtoField.uint32("tavrin_iprf.plane_records", "Plane records", base.DEC),
    i_end = ProtoField.bool("tavrin_iprf.end_mark", "End mark present"),
    i_row = ProtoField.uint32("tavrin_iprf.row", "Row", base.DEC),
    i_plane = ProtoField.string("tavrin_iprf.plane", "Plane", base.ASCII),
    i_plane_form = ProtoField.string("tavrin_iprf.plane.form", "Record form"),
    i_plane_length = ProtoField.uint32("tavrin_iprf.plane.length", "Length (code + 1)", base.DEC),
    i_plane_code = ProtoField.bytes("tavrin_iprf.plane.code", "Compressed row"),
}

p_disc.fields = { f.d_code, f.d_kind, f.d_one, f.d_req_kind, f.d_reply_port, f.d_tail_zero,
    f.d_text, f.d_friendly, f.d_mac, f.d_csd_port, f.d_seq, f.d_unicast, f.d_table_flag,
    f.d_has_table, f.d_count, f.d_table, f.d_entry, f.d_entry_index, f.d_entry_dfe, f.d_entry_ui,
    f.d_entry_name, f.d_entry_valid }
p_msg.fields = { f.m_service, f.m_key, f.m_key_text, f.m_type, f.m_length, f.m_direction,
    f.m_body, f.m_root, f.m_file_count, f.m_file_size, f.m_file_data, f.m_raw_block }
p_data.fields = { f.p_magic, f.p_flags, f.p_last, f.p_file, f.p_length, f.p_payload,
    f.p_filler, f.p_file_bytes, f.p_file_packets, f.p_first_frame }
p_iprf.fields = { f.i_size, f.i_field, f.i_height, f.i_width, f.i_v, f.i_yres, f.i_xres,
    f.i_u, f.i_compression, f.i_contone, f.i_colorspace, f.i_unknown, f.i_end_header,
    f.i_rows, f.i_records, f.i_end, f.i_row, f.i_plane, f.i_plane_form, f.i_plane_length,
    f.i_plane_code }

local ex = {
    disc_size = ProtoExpert.new("tavrin_disc.size", "Discovery record is not 512 bytes",
        expert.group.MALFORMED, expert.severity.WARN),
    disc_count = ProtoExpert.new("tavrin_disc.count_too_large",
        "cProoferCount is above 7, the table holds 7 entries", expert.group.PROTOCOL,
        expert.severity.WARN),
    msg_length = ProtoExpert.new("tavrin.bad_length", "Body length is negative or above 100 MiB",
        expert.group.MALFORMED, expert.severity.ERROR),
    data_length = ProtoExpert.new("tavrin_data.bad_length",
        "Payload length is larger than the packet", expert.group.MALFORMED, expert.severity.ERROR),
    data_quit = ProtoExpert.new("tavrin_data.abandoned", "The proof is abandoned",
        expert.group.SEQUENCE, expert.severity.NOTE),
    iprf_bad = ProtoExpert.new("tavrin_iprf.malformed", "IPRF file does not follow the format",
        expert.group.MALFORMED, expert.severity.ERROR),
    iprf_done = ProtoExpert.new("tavrin_iprf.reassembled", "IPRF file reassembled",
        expert.group.REASSEMBLE, expert.severity.CHAT),
}
p_disc.experts = { ex.disc_size, ex.disc_count }
p_msg.experts = { ex.msg_length }
p_data.experts = { ex.data_length, ex.data_quit }
p_iprf.experts = { ex.iprf_bad, ex.iprf_done }

local f_tcp_stream = Field.new("tcp.stream")

local xml_dissector = Dissector.get("xml")

-- ---------------------------------------------------------------------------------------
-- Helpers
-- ---------------------------------------------------------------------------------------

local MAX_BODY = 104857600
local HEADER = 16
local services = { CSDP = true, BRSQ = true, USER = true }

-- The four characters of a big-endian code word; non-printable bytes as "."
local function fourcc(range)
    local s = {}
    for i = 0, 3 do
        local b = range(i, 1):uint()
        s[#s + 1] = (b >= 0x20 and b < 0x7F) and string.char(b) or "."
    end
    return table.concat(s)
end

local function printable4(tvb, offset)
    for i = 0, 3 do
        local b = tvb(offset + i, 1):uint()
        if b < 0x20 or b >= 0x7F then return false end
    end
    return true
end

local function port_in(range_text, port)
    if range_text == nil or range_text == "" then return false end
    for part in string.gmatch(range_text, "[^,%s]+") do
        local lo, hi = string.match(part, "^(%d+)%-(%d+)$")
        if lo then
            if port >= tonumber(lo) and port <= tonumber(hi) then return true end
        elseif tonumber(part) == port then
            return true
        end
    end
    return false
end

local function server_port(port)
    return port_in(p_msg.prefs.csd_ports, port) or port_in(p_msg.prefs.proofer_ports, port)
end

-- ---------------------------------------------------------------------------------------
-- Discovery records
-- ---------------------------------------------------------------------------------------

local RECORD = 512
local disc_codes = { ["1111"] = "request", ["0000"] = "response", ["2222"] = "announcement" }

function p_disc.dissector(tvb, pinfo, tree)
    if tvb:len() < 4 then return 0 end
    local code = tvb(0, 4):string()
    local kind = disc_codes[code]
    if not kind then return 0 end
    pinfo.cols.protocol = "TAVRIN"
    local t = tree:add(p_disc, tvb(), "TAVRIN discovery " .. kind)
    t:add(f.d_code, tvb(0, 4))
    t:add(f.d_kind, tvb(0, 4), kind):set_generated()
    if tvb:len() ~= RECORD then
        t:add_proto_expert_info(ex.disc_size, "Discovery record of " .. tvb:len() .. " bytes")
        if tvb:len() < RECORD then return tvb:len() end
    end

    if kind == "request" then
        t:add(f.d_one, tvb(4, 4))
        local rk = tvb(8, 4):uint()
        t:add(f.d_req_kind, tvb(8, 4))
        local reply = tvb(12, 2):uint()
        t:add(f.d_reply_port, tvb(12, 2))
        local zero = true
        for i = 14, RECORD - 1 do
            if tvb(i, 1):uint() ~= 0 then zero = false break end
        end
        t:add(f.d_tail_zero, tvb(14, RECORD - 14), zero)
        pinfo.cols.info = string.format("Discovery request (%s), reply port %d",
            disc_kinds[rk] or tostring(rk), reply)
        return RECORD
    end

    t:add(f.d_text, tvb(4, 16))
    local name = tvb(180, 64):stringz()
    t:add(f.d_friendly, tvb(180, 64), name)
    local mac = tvb(372, 20):stringz()
    t:add(f.d_mac, tvb(372, 20), mac)
    t:add(f.d_csd_port, tvb(460, 2))
    local seq = tvb(506, 1):uint()
    t:add(f.d_seq, tvb(506, 1))
    local unicast = tvb(507, 1):uint()
    t:add(f.d_unicast, tvb(507, 1))
    local table_flag = tvb(509, 2):uint()
    t:add(f.d_table_flag, tvb(509, 2)):add(f.d_has_table, tvb(509, 2), table_flag ~= 0):set_generated()
    local count = tvb(511, 1):uint()
    local count_item = t:add(f.d_count, tvb(511, 1))
    if count > 7 then
        count_item:add_proto_expert_info(ex.disc_count)
        count = 7
    end

    -- The table is three pieces of the record (74/106, 244/128, 408/18) joined.
    local joined = ByteArray.new()
    joined:append(tvb(74, 106):bytes())
    joined:append(tvb(244, 128):bytes())
    joined:append(tvb(408, 18):bytes())
    local names = {}
    if table_flag ~= 0 then
        local ttvb = joined:tvb("Proofer table")
        local tt = t:add(f.d_table, ttvb())
        for i = 0, count - 1 do
            local e = ttvb(36 * i, 36)
            local dfe = e(0, 2):uint()
            local ui = e(2, 2):uint()
            local ename = e(4, 32):stringz(ENC_UTF_8)
            local et = tt:add(f.d_entry, e)
            et:set_text(string.format("Proofer %d: %s (DFE %d, UI %d)", i + 1, ename, dfe, ui))
            et:add(f.d_entry_index, e(0, 1), i + 1):set_generated()
            et:add(f.d_entry_dfe, e(0, 2))
            et:add(f.d_entry_ui, e(2, 2))
            et:add(f.d_entry_name, e(4, 32), ename)
            et:add(f.d_entry_valid, e(0, 4), dfe ~= 0 and ui ~= 0):set_generated()
            if dfe ~= 0 and ui ~= 0 then names[#names + 1] = ename end
        end
    end
    local proofers = table_flag ~= 0 and (#names .. " proofers: " .. table.concat(names, ", "))
        or "no table"
    pinfo.cols.info = string.format("Discovery %s \"%s\" Seq# %d (%s), %s", kind, name, seq,
        unicast ~= 0 and "unicast" or "multicast", proofers)
    return RECORD
end

local function disc_heuristic(tvb, pinfo, tree)
    if not p_msg.prefs.heuristics or tvb:len() ~= RECORD then return false end
    if not disc_codes[tvb(0, 4):string()] then return false end
    p_disc.dissector(tvb, pinfo, tree)
    return true
end

-- ---------------------------------------------------------------------------------------
-- Raster file reassembly
-- ---------------------------------------------------------------------------------------

-- Files being reassembled: key "stream:file" -> { bytes = ByteArray, packets, first }.
local pending = {}
-- Files completed in a frame: key "frame:offset" -> { bytes = ByteArray, packets, first }.
local completed = {}
-- Byte count so far per packet (for display on later passes): key "frame:offset" -> n.
local progress = {}

local clients_reset -- below

local function reset_state()
    pending = {}
    completed = {}
    progress = {}
    if clients_reset then clients_reset() end
end

local dissect_iprf -- below

-- One data packet at tvb(0): header, payload, filler; feeds the reassembly.
local function dissect_packet(tvb, pinfo, tree, key_base)
    local t = tree:add(p_data, tvb(), "TAVRIN data packet")
    local magic = tvb(0, 4):string()
    t:add(f.p_magic, tvb(0, 4))
    local flags_item = t:add(f.p_flags, tvb(4, 4))
    flags_item:add(f.p_last, tvb(4, 4))
    local flags = tvb(4, 4):uint()
    local file = tvb(8, 4):uint()
    t:add(f.p_file, tvb(8, 4))
    local length = tvb(12, 4):uint()
    local length_item = t:add(f.p_length, tvb(12, 4))
    local room = tvb:len() - HEADER
    if length > room then
        length_item:add_proto_expert_info(ex.data_length)
        length = room
    end
    if length > 0 then t:add(f.p_payload, tvb(HEADER, length)) end
    if room > length then t:add(f.p_filler, tvb(HEADER + length, room - length)) end

    local stream = key_base
    local fkey = stream .. ":" .. file
    local here = pinfo.number .. ":" .. stream .. ":" .. file
    if magic == "QUIT" then
        t:add_proto_expert_info(ex.data_quit)
        if not pinfo.visited then
            for k in pairs(pending) do
                if string.sub(k, 1, #stream + 1) == stream .. ":" then pending[k] = nil end
            end
        end
        return "QUIT (proof abandoned)"
    end

    local last = bit.band(flags, 2) ~= 0
    if not pinfo.visited then
        local p = pending[fkey]
        if not p then
            p = { bytes = ByteArray.new(), packets = 0, first = pinfo.number }
            pending[fkey] = p
        end
        if length > 0 then p.bytes:append(tvb(HEADER, length):bytes()) end
        p.packets = p.packets + 1
        progress[here] = { bytes = p.bytes:len(), packets = p.packets, first = p.first }
        if last then
            completed[here] = p
            pending[fkey] = nil
        end
    end
    local pr = progress[here]
    if pr then
        t:add(f.p_file_bytes, tvb(12, 4), UInt64.new(pr.bytes)):set_generated()
        t:add(f.p_file_packets, tvb(8, 4), pr.packets):set_generated()
        t:add(f.p_first_frame, tvb(8, 4), pr.first):set_generated()
    end
    local info = string.format("IPRF file %d, %d bytes%s", file, length, last and ", last" or "")
    local done = completed[here]
    if done then
        local ftvb = done.bytes:tvb("Reassembled IPRF")
        dissect_iprf(ftvb, pinfo, tree, done)
        info = info .. string.format(" (file of %d bytes in %d packets)", done.bytes:len(),
            done.packets)
    end
    return info
end

local function data_key(pinfo)
    local s = f_tcp_stream()
    return s and tostring(s.value) or (tostring(pinfo.src) .. "/" .. tostring(pinfo.dst))
end

-- ---------------------------------------------------------------------------------------
-- IPRF
-- ---------------------------------------------------------------------------------------

local header_fields = {
    h = { f.i_height, "le32" }, w = { f.i_width, "le32" }, v = { f.i_v, "le32" },
    y = { f.i_yres, "text" }, x = { f.i_xres, "text" }, u = { f.i_u, "u8" },
    b = { f.i_compression, "u8" }, f = { f.i_contone, "u8" }, s = { f.i_colorspace, "text" },
}

local function byte_at(tvb, pos)
    if pos >= tvb:len() then return nil end
    return tvb(pos, 1):uint()
end

dissect_iprf = function(tvb, pinfo, tree, info)
    local t = tree:add(p_iprf, tvb(), "TAVRIN IPRF raster file")
    t:add_proto_expert_info(ex.iprf_done, string.format("IPRF file reassembled from %d packets",
        info.packets))
    t:add(f.p_first_frame, tvb(0, 0), info.first):set_generated()
    t:add(f.i_size, tvb(0, 0), UInt64.new(tvb:len())):set_generated()
    local len = tvb:len()
    local pos = 0
    local function bad(text)
        t:add_proto_expert_info(ex.iprf_bad, text .. " at byte " .. pos)
    end

    -- Header fields up to the end of header.
    local hdr = t:add(tvb(0, 0), "Header")
    local header_start = pos
    while true do
        if pos + 4 > len or byte_at(tvb, pos) ~= ESC or byte_at(tvb, pos + 1) ~= 0x28 then
            bad("expected a header field")
            return
        end
        local letter = string.char(byte_at(tvb, pos + 2))
        if letter == "i" and byte_at(tvb, pos + 3) == 0x3B then
            hdr:add(f.i_end_header, tvb(pos, 4))
            pos = pos + 4
            break
        end
        if pos + 5 > len then bad("header field cut short") return end
        local l = tvb(pos + 3, 2):le_uint()
        if pos + 5 + l + 1 > len or byte_at(tvb, pos + 5 + l) ~= 0x3B then
            bad("header field \"" .. letter .. "\" without its end")
            return
        end
        local vr = tvb(pos + 5, l)
        local field = header_fields[letter]
        local item
        if field and field[2] == "le32" and l == 4 then
            item = hdr:add_le(field[1], vr)
        elseif field and field[2] == "u8" and l == 1 then
            item = hdr:add(field[1], vr)
        elseif field and field[2] == "text" then
            item = hdr:add(field[1], vr)
        else
            item = hdr:add(f.i_unknown, vr)
            item:prepend_text("\"" .. letter .. "\" (L " .. l .. ") ")
        end
        item:add(f.i_field, tvb(pos + 2, 1))
        pos = pos + 5 + l + 1
    end
    hdr:set_len(pos - header_start)

    -- Rows of plane records, then the end mark.
    local rows, records, ended = 0, 0, false
    local show = p_msg.prefs.plane_records
    local rows_tree = t:add(tvb(pos, len - pos), "Rows")
    local row_tree
    while pos < len do
        if pos + 4 > len or byte_at(tvb, pos) ~= ESC then bad("expected a record") break end
        local open, letter = byte_at(tvb, pos + 1), byte_at(tvb, pos + 2)
        if open == 0x28 and letter == 0x72 and byte_at(tvb, pos + 3) == 0x3B then -- ESC ( r ;
            rows = rows + 1
            if show then
                row_tree = rows_tree:add(f.i_row, tvb(pos, 4), rows)
            end
            pos = pos + 4
        elseif open == 0x28 and letter == 0x7A and byte_at(tvb, pos + 3) == 0x3B then -- ESC ( z ;
            t:add(f.i_end, tvb(pos, 4), true)
            ended = true
            pos = pos + 4
            break
        elseif (open == 0x28 or open == 0x5B) and letter == 0x70 then -- ESC ( p / ESC [ p
            local short = open == 0x28
            local lsize = short and 2 or 4
            if pos + 3 + lsize + 1 > len then bad("plane record cut short") break end
            local n = short and tvb(pos + 3, 2):le_uint() or tvb(pos + 3, 4):le_uint()
            local code_at = pos + 3 + lsize + 1
            local code_len = n - 1
            if n < 1 or code_at + code_len + 1 > len or byte_at(tvb, code_at + code_len) ~= 0x3B then
                bad("plane record without its end")
                break
            end
            records = records + 1
            if show then
                local parent = row_tree or rows_tree
                local pt = parent:add(f.i_plane, tvb(pos + 3 + lsize, 1))
                pt:append_text(string.format(", %d bytes", code_len))
                pt:add(f.i_plane_form, tvb(pos + 1, 1), short and "short" or "long")
                pt:add_le(f.i_plane_length, tvb(pos + 3, lsize))
                if code_len > 0 then pt:add(f.i_plane_code, tvb(code_at, code_len)) end
            end
            pos = code_at + code_len + 1
        else
            bad("unknown record")
            break
        end
    end
    t:add(f.i_rows, tvb(0, 0), rows):set_generated()
    t:add(f.i_records, tvb(0, 0), records):set_generated()
    if not ended then t:add(f.i_end, tvb(0, 0), false):set_generated() end
    if ended and pos < len then bad(string.format("%d bytes after the end mark", len - pos)) end
end

-- ---------------------------------------------------------------------------------------
-- Messages
-- ---------------------------------------------------------------------------------------

local NEED_MORE = DESEGMENT_ONE_MORE_SEGMENT

-- The length of the message at tvb(offset), or nil with the bytes still needed.
local function message_length(tvb, offset)
    local avail = tvb:len() - offset
    if avail < HEADER then return nil, HEADER - avail end
    local body = tvb(offset + 12, 4):int()
    if body < 0 then body = 0 end
    if body > MAX_BODY then return HEADER end -- shown as malformed, nothing more read
    local total = HEADER + body
    local mtype = tvb(offset + 8, 4):string()
    if mtype == "PRFD" then
        if avail < total then return nil, total - avail end
        local size = p_msg.prefs.packet_size
        if body > 0 then
            local s = string.match(tvb(offset + HEADER, body):string(), "packetSize%s*=%s*[\"'](%d+)")
            if s then size = tonumber(s) end
        end
        total = total + size
    elseif mtype == "XFIL" then
        if avail < total + 8 then return nil, total + 8 - avail end
        total = total + 8 + tvb(offset + total + 4, 4):uint()
    end
    if avail < total then return nil, total - avail end
    return total
end

-- The root element's name and its "type" attribute (CSD requests name their kind there).
local function xml_root(body)
    local s = body:string()
    local pos = 1
    while true do
        local a, b, name = string.find(s, "<([%a_][%w_%.%-:]*)", pos)
        if not a then return nil end
        local prev = string.sub(s, a + 1, a + 1)
        if prev ~= "?" and prev ~= "!" then
            local tag = string.match(s, "^[^>]*", b + 1) or ""
            return name, string.match(tag, "%stype%s*=%s*[\"']([^\"']*)")
        end
        pos = b + 1
    end
end

-- The client of each connection: the side that sent its first message (clients speak
-- first); key tcp.stream -> "address:port".
local clients = {}
clients_reset = function() clients = {} end

local function endpoint(address, port)
    return tostring(address) .. ":" .. tostring(port)
end

-- True when the message comes from the server side of its connection: by the configured
-- ports when they tell, else by who spoke first.
local function from_server(pinfo)
    local src, dst = server_port(pinfo.src_port), server_port(pinfo.dst_port)
    if src ~= dst then return src end
    local stream = data_key(pinfo)
    if not clients[stream] then clients[stream] = endpoint(pinfo.src, pinfo.src_port) end
    return clients[stream] ~= endpoint(pinfo.src, pinfo.src_port)
end

local function dissect_message(tvb, pinfo, tree, offset, total)
    local m = tvb(offset, total)
    local t = tree:add(p_msg, m, "TAVRIN message")
    local service = fourcc(m(0, 4))
    local mtype = fourcc(m(8, 4))
    local key = m(4, 4):uint()
    local length = m(12, 4):int()
    t:add(f.m_service, m(0, 4), service)
    local key_item = t:add(f.m_key, m(4, 4))
    if printable4(m, 4) then t:add(f.m_key_text, m(4, 4), fourcc(m(4, 4))) end
    t:add(f.m_type, m(8, 4), mtype)
    local length_item = t:add(f.m_length, m(12, 4))
    if length < 0 or length > MAX_BODY then
        length_item:add_proto_expert_info(ex.msg_length)
        length = 0
    end

    local direction
    if mtype == "QUIT" then
        direction = "goodbye"
    elseif from_server(pinfo) then
        direction = key == 0 and "push" or "response"
    else
        direction = "request"
    end
    t:add(f.m_direction, m(4, 4), direction):set_generated()
    key_item:append_text(key == 0 and " (server's own message)" or "")

    local key_text = printable4(m, 4) and fourcc(m(4, 4)) or tostring(key)
    local info = string.format("%s %s nKey=%s %s", service, mtype, key_text, direction)
    if length > 0 then
        local body = m(HEADER, length)
        t:add(f.m_body, body)
        local root, kind = xml_root(body)
        if root then
            t:add(f.m_root, body, root):set_generated()
            info = info .. " <" .. root .. (kind and (" type=" .. kind) or "") .. ">"
        end
        if xml_dissector then
            xml_dissector:call(body:tvb(), pinfo, tree)
        end
    end
    local after = HEADER + length
    if mtype == "PRFD" and total > after then
        local packet = m(after, total - after):tvb()
        local magic = packet(0, 4):string()
        if packet:len() >= HEADER and (magic == "IPRF" or magic == "QUIT") then
            info = info .. ", " .. dissect_packet(packet, pinfo, tree, data_key(pinfo))
        else
            t:add(f.m_raw_block, m(after, total - after))
            info = info .. ", raw block"
        end
    elseif mtype == "XFIL" and total >= after + 8 then
        t:add(f.m_file_count, m(after, 4))
        t:add(f.m_file_size, m(after + 4, 4))
        local size = m(after + 4, 4):uint()
        if size > 0 then t:add(f.m_file_data, m(after + 8, size)) end
        info = info .. string.format(", file of %d bytes", size)
    end
    return info
end

-- Splits the stream into messages (or data packets) and asks TCP for more bytes.
local function pdu_loop(tvb, pinfo, tree, length_of, dissect_one)
    local offset = 0
    local infos = {}
    while offset < tvb:len() do
        local total, need = length_of(tvb, offset)
        if not total then
            pinfo.desegment_offset = offset
            pinfo.desegment_len = need or NEED_MORE
            break
        end
        infos[#infos + 1] = dissect_one(tvb, pinfo, tree, offset, total)
        offset = offset + total
    end
    if #infos > 0 then
        pinfo.cols.protocol = "TAVRIN"
        pinfo.cols.info = table.concat(infos, "; ")
    end
    return tvb:len()
end

function p_msg.dissector(tvb, pinfo, tree)
    return pdu_loop(tvb, pinfo, tree, message_length, dissect_message)
end

local function data_length(tvb, offset)
    local size = p_msg.prefs.packet_size
    local avail = tvb:len() - offset
    if avail < size then return nil, size - avail end
    return size
end

local function dissect_data_pdu(tvb, pinfo, tree, offset, total)
    return dissect_packet(tvb(offset, total):tvb(), pinfo, tree, data_key(pinfo))
end

function p_data.dissector(tvb, pinfo, tree)
    return pdu_loop(tvb, pinfo, tree, data_length, dissect_data_pdu)
end

-- ---------------------------------------------------------------------------------------
-- Heuristics and registration
-- ---------------------------------------------------------------------------------------

local function msg_heuristic(tvb, pinfo, tree)
    if not p_msg.prefs.heuristics or tvb:len() < HEADER then return false end
    if not services[tvb(0, 4):string()] or not printable4(tvb, 8) then return false end
    local length = tvb(12, 4):int()
    if length < 0 or length > MAX_BODY then return false end
    pinfo.conversation = p_msg
    p_msg.dissector(tvb, pinfo, tree)
    return true
end

local function data_heuristic(tvb, pinfo, tree)
    if not p_msg.prefs.heuristics or tvb:len() < HEADER then return false end
    local magic = tvb(0, 4):string()
    if magic ~= "IPRF" and magic ~= "QUIT" then return false end
    local flags = tvb(4, 4):uint()
    if flags ~= 0 and flags ~= 2 then return false end
    if tvb(12, 4):uint() > p_msg.prefs.packet_size - HEADER then return false end
    pinfo.conversation = p_data
    p_data.dissector(tvb, pinfo, tree)
    return true
end

local registered = {}

local function register_ports()
    local udp = DissectorTable.get("udp.port")
    local tcp = DissectorTable.get("tcp.port")
    for _, r in ipairs(registered) do
        r.table:remove(r.range, r.proto)
    end
    registered = {}
    local function add(tbl, range, proto)
        if range ~= nil and range ~= "" then
            tbl:add(range, proto)
            registered[#registered + 1] = { table = tbl, range = range, proto = proto }
        end
    end
    add(udp, p_msg.prefs.discovery_ports, p_disc)
    add(tcp, p_msg.prefs.csd_ports, p_msg)
    add(tcp, p_msg.prefs.proofer_ports, p_msg)
    add(tcp, p_msg.prefs.data_ports, p_data)
end

function p_msg.prefs_changed()
    register_ports()
end

function p_msg.init()
    reset_state()
end

register_ports()
p_disc:register_heuristic("udp", disc_heuristic)
p_msg:register_heuristic("tcp", msg_heuristic)
p_data:register_heuristic("tcp", data_heuristic)
