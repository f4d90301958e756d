-- Wireshark dissector for the GB/T 20999-2017 controller frames that Quorvel exchanges.
--
-- Install: copy this file to ~/.local/lib/wireshark/plugins/ (Wireshark and tshark load it at
-- start), or load it for one run: tshark -X lua_script:gbt20999.lua -r trace.pcap
--
-- It registers itself as a heuristic dissector on UDP (a datagram that starts with 7E, ends
-- with 7D and whose CRC checks once the stuffing is undone) and for link type 147 (user data),
-- which Quorvel's serial traces use, so a saved trace opens decoded with no setting.

local gbt = Proto("gbt20999", "GB/T 20999-2017 signal controller protocol")

local frame_types = {
    [0x10] = "query",
    [0x20] = "query reply",
    [0x21] = "query error reply",
    [0x30] = "set",
    [0x40] = "set reply",
    [0x41] = "set error reply",
    [0x70] = "heartbeat",
}

-- The objects of the object tables, by class and object number.
local object_names = {
    ["1.1"] = "product", ["1.2"] = "software version", ["1.3"] = "device number",
    ["1.4"] = "production date", ["1.5"] = "parameter date",
    ["2.1"] = "installation intersection", ["2.2"] = "controller IPv4",
    ["2.3"] = "upper computer address", ["2.4"] = "time zone", ["2.5"] = "device id",
    ["2.6"] = "intersection count", ["2.7"] = "clock flag",
    ["3.1"] = "lamp group count", ["3.2"] = "lamp group config", ["3.3"] = "lamp group state",
    ["3.4"] = "lamp group control",
    ["4.1"] = "phase count", ["4.2"] = "phase config", ["4.3"] = "phase control",
    ["5.1"] = "detector count", ["5.2"] = "detector config", ["5.3"] = "detector data",
    ["6.1"] = "stage count", ["6.2"] = "stage config", ["6.3"] = "stage status",
    ["6.4"] = "stage control",
    ["7.1"] = "phase conflict", ["7.2"] = "green interval",
    ["8.2"] = "stage priority", ["8.5"] = "emergency",
    ["9.1"] = "plan count", ["9.2"] = "plan",
    ["11.1"] = "daily plan count", ["11.2"] = "daily plan",
    ["12.1"] = "annual plan count", ["12.2"] = "annual plan",
    ["13.1"] = "controller clock", ["13.2"] = "running state",
    ["17.1"] = "manual control",
    ["200.1"] = "GPS time calibration",
    ["201.2"] = "countdown display", ["201.3"] = "flash config", ["201.4"] = "jumper address",
    ["202.2"] = "crossing scheme",
    ["203.1"] = "running record",
}

local f = gbt.fields
f.preamble = ProtoField.bytes("gbt20999.preamble", "Preamble")
f.start = ProtoField.uint8("gbt20999.start", "Start", base.HEX)
f.length = ProtoField.uint16("gbt20999.length", "Length", base.DEC)
f.version = ProtoField.uint16("gbt20999.version", "Version", base.HEX)
f.host = ProtoField.uint8("gbt20999.host", "Host id", base.DEC)
f.controller = ProtoField.uint32("gbt20999.controller", "Controller id", base.DEC)
f.intersection = ProtoField.uint8("gbt20999.intersection", "Intersection", base.DEC)
f.index = ProtoField.uint8("gbt20999.index", "Frame index", base.DEC)
f.type = ProtoField.uint8("gbt20999.type", "Frame type", base.HEX, frame_types)
f.items = ProtoField.uint8("gbt20999.items", "Item count", base.DEC)
f.item = ProtoField.bytes("gbt20999.item", "Item")
f.item_index = ProtoField.uint8("gbt20999.item.index", "Item index", base.DEC)
f.item_length = ProtoField.uint8("gbt20999.item.length", "Item length", base.DEC)
f.item_address = ProtoField.string("gbt20999.item.address", "Address")
f.item_class = ProtoField.uint8("gbt20999.item.class", "Class", base.DEC)
f.item_object = ProtoField.uint8("gbt20999.item.object", "Object", base.DEC)
f.item_attribute = ProtoField.uint8("gbt20999.item.attribute", "Attribute", base.DEC)
f.item_element = ProtoField.uint8("gbt20999.item.element", "Element", base.DEC)
f.item_name = ProtoField.string("gbt20999.item.name", "Object name")
-- The value with its stuffing undone, as hex pairs.
f.item_value = ProtoField.string("gbt20999.item.value", "Value")
f.crc = ProtoField.uint16("gbt20999.crc", "CRC", base.HEX)
f.crc_good = ProtoField.bool("gbt20999.crc.good", "CRC good")
f.crc_computed = ProtoField.uint16("gbt20999.crc.computed", "CRC computed", base.HEX)
f.stuffing = ProtoField.uint16("gbt20999.stuffing", "Escape bytes removed", base.DEC)
f.end_code = ProtoField.uint8("gbt20999.end", "End", base.HEX)

local e_crc = ProtoExpert.new("gbt20999.crc.bad", "CRC does not match", expert.group.CHECKSUM,
                              expert.severity.ERROR)
local e_error = ProtoExpert.new("gbt20999.error_reply", "Error reply", expert.group.RESPONSE_CODE,
                                expert.severity.WARN)
gbt.experts = { e_crc, e_error }

-- CRC-16: polynomial 0x1005, initial 0, most significant bit first, no reflection, no final XOR.
-- Wireshark 4.0 runs Lua 5.2: bit operations through bit32.
local band, bxor, lshift = bit32.band, bit32.bxor, bit32.lshift
local function crc16(bytes, from, to)
    local crc = 0
    for i = from, to do
        crc = bxor(crc, lshift(bytes[i], 8))
        for _ = 1, 8 do
            if band(crc, 0x8000) ~= 0 then
                crc = band(bxor(lshift(crc, 1), 0x1005), 0xFFFF)
            else
                crc = band(lshift(crc, 1), 0xFFFF)
            end
        end
    end
    return crc
end

-- The frame with its stuffing undone: a list of plain bytes (1-based) and, for each, its offset
-- in the buffer; from the first 7E on. Nothing when there is no 7E.
local function unstuff(tvb)
    local n = tvb:len()
    local at = 0
    while at < n and tvb(at, 1):uint() ~= 0x7E do at = at + 1 end
    if at >= n then return nil end
    local plain, from, escapes = {}, {}, 0
    plain[1] = 0x7E
    from[1] = at
    local k = at + 1
    while k < n do
        local b = tvb(k, 1):uint()
        if b == 0x5C and k + 1 < n then
            escapes = escapes + 1
            k = k + 1
            b = tvb(k, 1):uint()
        end
        plain[#plain + 1] = b
        from[#from + 1] = k
        k = k + 1
    end
    return plain, from, at, escapes
end

local function is_heartbeat(p)
    return #p == 16 and p[13] == 0x70
end

local function crc_checks(p)
    local n = #p
    if n < 16 or p[1] ~= 0x7E or p[n] ~= 0x7D then return false end
    return crc16(p, 2, n - 3) == p[n - 2] * 256 + p[n - 1]
end

local function dissect(tvb, pinfo, tree)
    local p, from, base, escapes = unstuff(tvb)
    if not p or #p < 16 then return 0 end
    local n = #p
    pinfo.cols.protocol = "GBT20999"
    local root = tree:add(gbt, tvb(), "GB/T 20999-2017")
    -- A range of the buffer covering plain bytes i .. i+len-1 (1-based).
    local function span(i, len)
        local s = from[i]
        local e = from[math.min(i + len - 1, n)]
        return tvb(s, e - s + 1)
    end
    local function num(i, len)
        local v = 0
        for k = i, i + len - 1 do v = v * 256 + p[k] end
        return v
    end
    if base > 0 then root:add(f.preamble, tvb(0, base)) end
    root:add(f.start, span(1, 1), p[1])
    root:add(f.length, span(2, 2), num(2, 2))
    root:add(f.version, span(4, 2), num(4, 2))
    root:add(f.host, span(6, 1), p[6])
    root:add(f.controller, span(7, 4), num(7, 4))
    root:add(f.intersection, span(11, 1), p[11])
    root:add(f.index, span(12, 1), p[12])
    local ftype = p[13]
    root:add(f.type, span(13, 1), ftype)
    local tname = frame_types[ftype] or string.format("type 0x%02X", ftype)
    local summary = tname
    if ftype == 0x21 or ftype == 0x41 then root:add_proto_expert_info(e_error) end
    if not is_heartbeat(p) and n >= 17 then
        local count = p[14]
        root:add(f.items, span(14, 1), count)
        summary = summary .. ", " .. count .. " item" .. (count == 1 and "" or "s")
        local at = 15
        local item_end = n - 3 -- the last plain byte before the CRC
        for k = 1, count do
            if at + 5 > item_end then break end
            local dlen = p[at + 1]
            local size = math.min(dlen + 2, item_end - at + 1)
            local cls, obj, attr, el = p[at + 2], p[at + 3], p[at + 4], p[at + 5]
            local address = string.format("%d.%d.%d.%d", cls, obj, attr, el)
            local name = object_names[cls .. "." .. obj] or ""
            local it = root:add(f.item, span(at, size))
            it:set_text(string.format("Item %d: %s%s", k, address,
                                      name ~= "" and (" (" .. name .. ")") or ""))
            it:add(f.item_index, span(at, 1), p[at])
            it:add(f.item_length, span(at + 1, 1), dlen)
            it:add(f.item_address, span(at + 2, 4), address)
            it:add(f.item_class, span(at + 2, 1), cls)
            it:add(f.item_object, span(at + 3, 1), obj)
            it:add(f.item_attribute, span(at + 4, 1), attr)
            it:add(f.item_element, span(at + 5, 1), el)
            if name ~= "" then it:add(f.item_name, span(at + 2, 2), name) end
            if dlen > 4 and at + 6 <= item_end then
                local vlen = math.min(dlen - 4, item_end - (at + 6) + 1)
                local hex = {}
                for v = 0, vlen - 1 do hex[#hex + 1] = string.format("%02X", p[at + 6 + v]) end
                local value = table.concat(hex, " ")
                it:add(f.item_value, span(at + 6, vlen), value)
                it:append_text(" = " .. value)
            end
            at = at + dlen + 2
        end
    end
    local carried = num(n - 2, 2)
    local computed = crc16(p, 2, n - 3)
    local crc_item = root:add(f.crc, span(n - 2, 2), carried)
    crc_item:add(f.crc_good, span(n - 2, 2), carried == computed)
    crc_item:add(f.crc_computed, span(n - 2, 2), computed)
    if carried ~= computed then
        crc_item:add_proto_expert_info(e_crc)
        summary = summary .. " [CRC bad]"
    end
    root:add(f.end_code, span(n, 1), p[n])
    if escapes > 0 then root:add(f.stuffing, tvb(), escapes) end
    root:append_text(", " .. summary)
    pinfo.cols.info = summary
    return tvb:len()
end

function gbt.dissector(tvb, pinfo, tree)
    return dissect(tvb, pinfo, tree)
end

-- UDP: only what is plainly one of these frames.
local function heuristic(tvb, pinfo, tree)
    local n = tvb:len()
    if n < 16 or tvb(0, 1):uint() ~= 0x7E or tvb(n - 1, 1):uint() ~= 0x7D then return false end
    local p = unstuff(tvb)
    if not p or not crc_checks(p) then return false end
    dissect(tvb, pinfo, tree)
    return true
end
gbt:register_heuristic("udp", heuristic)

-- Serial traces: link type 147 (user data 0).
local encaps = wtap_encaps or wtap
DissectorTable.get("wtap_encap"):add(encaps.USER0, gbt)
