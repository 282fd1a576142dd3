/*
 * Turns the blocks of one proof's data connection into files and notes protocol errors as text
 * instead of throwing. Feed counts each block and passes it to the raw or the framed path; the
 * framed path appends payloads to m_file until a packet flagged last hands the file on through
 * FinishFile and Deliver. m_current is both the index of the file being filled and the number of
 * files finished. The caller must call End when the stream closes, since raw data is delivered
 * there and a framed stream cut short is found there.
 */
#include "PacketReassembler.h"

#include <algorithm>

namespace sim {
namespace {

std::string MagicText(uint32_t magic) {
    std::string text = "\"";
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char ch = static_cast<char>((magic >> shift) & 0xFF);
        text += (ch >= 0x20 && ch < 0x7F) ? ch : '?';
    }
    return text + "\"";
}

std::string Num(uint64_t value) {
    return std::to_string(value);
}

}  // namespace

std::string StateName(PacketReassembler::State state) {
    switch (state) {
        case PacketReassembler::State::kReceiving:
            return "receiving";
        case PacketReassembler::State::kComplete:
            return "complete";
        case PacketReassembler::State::kQuit:
            return "quit";
        case PacketReassembler::State::kBroken:
            return "broken";
    }
    return "?";
}

PacketReassembler::PacketReassembler(ReassemblyPlan plan, FileHandler onFile)
    : PacketReassembler(std::move(plan), std::move(onFile), {}, true) {}

// The initializers read members, not the moved-from parameters, so m_plan must stay declared
// before m_numbers, and m_onPayload before m_keepFramedFiles. Without a payload handler the files
// are kept whatever the caller asked, or their bytes would reach nobody.
PacketReassembler::PacketReassembler(ReassemblyPlan plan, FileHandler onFile,
                                     PayloadHandler onPayload, bool keepFramedFiles)
    : m_plan(std::move(plan)),
      m_numbers(m_plan.fileNumbers),
      m_onFile(std::move(onFile)),
      m_onPayload(std::move(onPayload)),
      m_keepFramedFiles(keepFramedFiles || !m_onPayload) {
    // Keeps m_numbers from being empty, so m_numbers[m_current] is valid while receiving.
    if (m_numbers.empty())
        m_numbers.push_back(0);
}

std::vector<std::string> PacketReassembler::TakeViolations() {
    std::vector<std::string> taken;
    taken.swap(m_violations);
    return taken;
}

bool PacketReassembler::KnownNumber(uint32_t number) const {
    return std::find(m_numbers.begin(), m_numbers.end(), static_cast<int32_t>(number)) !=
           m_numbers.end();
}

void PacketReassembler::Feed(const uint8_t* data, size_t size) {
    ++m_packets;
    if (m_state == State::kQuit) {
        Violate("a packet of " + Num(size) + " bytes after \"QUIT\"");
        return;
    }
    if (m_state == State::kBroken)
        return;
    if (size != m_plan.packetSize)
        Violate("packet " + Num(m_packets) + " has " + Num(size) +
                " bytes instead of the packet size " + Num(m_plan.packetSize));
    // Looked at on the first block only, because later raw data may contain these bytes by chance.
    // From here on Raw() is false and the stream needs a proper last packet.
    if (m_plan.raw && m_packets == 1 && size >= wire::kPacketHeaderSize &&
        wire::ReadPacketHeader(data).magic == wire::kPacketMagicData) {
        Violate("the data comes in framed packets (\"IPRF\") although the request was pre-built (" +
                m_plan.rawReason + ")");
        m_plan.raw = false;
    }
    if (m_plan.raw)
        FeedRaw(data, size);
    else
        FeedFramed(data, size);
}

void PacketReassembler::FeedRaw(const uint8_t* data, size_t size) {
    if (size >= wire::kPacketHeaderSize) {
        const wire::PacketHeader header = wire::ReadPacketHeader(data);
        // A block that starts with the magic but has a nonzero length field is kept as data.
        if (header.magic == wire::kPacketMagicQuit && header.payloadLength == 0) {
            Quit(header);
            return;
        }
    }
    m_file.insert(m_file.end(), data, data + size);
    m_payloadBytes += size;
}

void PacketReassembler::Quit(const wire::PacketHeader& header) {
    if (!m_plan.raw) {
        if (header.payloadLength != 0)
            Violate("\"QUIT\" with a payload length of " + Num(header.payloadLength));
        if (header.flags != 0 && header.flags != wire::kPacketFlagLastOfFile)
            Violate("\"QUIT\" with flags " + Num(header.flags));
        // Before any data the header still holds file number 0.
        const bool beforeData = header.fileNumber == 0 && m_dataPackets == 0;
        if (!KnownNumber(header.fileNumber) && !beforeData)
            Violate("\"QUIT\" with file number " + Num(header.fileNumber) +
                    ", which the proofer did not assign");
    }
    m_state = State::kQuit;
    // Drops the unfinished file, which is never delivered; files delivered earlier stay counted in
    // m_current.
    m_file.clear();
}

void PacketReassembler::FeedFramed(const uint8_t* data, size_t size) {
    if (size < wire::kPacketHeaderSize)
        return;
    const wire::PacketHeader header = wire::ReadPacketHeader(data);
    // Comes before the kComplete test, so a client can still abandon a proof after its last file.
    if (header.magic == wire::kPacketMagicQuit) {
        Quit(header);
        return;
    }
    if (header.magic != wire::kPacketMagicData) {
        Violate("packet " + Num(m_packets) + " has the magic " + MagicText(header.magic) +
                ", neither \"IPRF\" nor \"QUIT\"");
        return;
    }
    // Also guards the index below: once complete, m_current equals m_numbers.size().
    if (m_state == State::kComplete) {
        Violate("packet " + Num(m_packets) + " comes after the last packet of the last file");
        return;
    }
    const std::string where = "packet " + Num(m_packets) + " (file " + Num(m_current) + ")";
    if ((header.flags & ~wire::kPacketFlagLastOfFile) != 0)
        Violate(where + " has flags " + Num(header.flags) + ", neither 0 nor 2");
    const auto expected = static_cast<uint32_t>(m_numbers[m_current]);
    // A wrong number is only noted; the bytes still go to the current file, since arrival order
    // decides.
    if (header.fileNumber != expected)
        Violate(where + " carries file number " + Num(header.fileNumber) + " instead of " +
                Num(expected));
    const uint32_t full = wire::MaxPayload(m_plan.packetSize);
    if (header.payloadLength > full) {
        Violate(where + " has a payload length of " + Num(header.payloadLength) +
                ", more than the " + Num(full) + " bytes a packet holds");
        // The packet is dropped before its last-of-file flag is looked at, so the file stays open.
        return;
    }
    ++m_dataPackets;
    const bool last = (header.flags & wire::kPacketFlagLastOfFile) != 0;
    if (!last && header.payloadLength != full)
        Violate(where + " is not the last of its file but carries " + Num(header.payloadLength) +
                " payload bytes instead of " + Num(full));
    // Trusts the bytes that arrived over the header: a length of 100 in a 76-byte packet takes 60.
    const size_t length = std::min<size_t>(header.payloadLength, size - wire::kPacketHeaderSize);
    const uint8_t* payload = data + wire::kPacketHeaderSize;
    if (m_keepFramedFiles)
        m_file.insert(m_file.end(), payload, payload + length);
    if (m_onPayload)
        m_onPayload(m_current, payload, length);
    m_payloadBytes += length;
    if (last)
        FinishFile();
}

void PacketReassembler::FinishFile() {
    // Advances first, so a handler that asks FilesComplete() finds this file counted.
    const size_t index = m_current++;
    Deliver(index);
}

void PacketReassembler::Deliver(size_t index) {
    std::vector<uint8_t> bytes;
    // Empties m_file for the next file before the handler runs.
    bytes.swap(m_file);
    if (m_current == m_numbers.size())
        m_state = State::kComplete;
    if (m_onFile)
        m_onFile(index, std::move(bytes));
}

void PacketReassembler::End() {
    if (m_state != State::kReceiving)
        return;
    if (m_plan.raw) {
        // One stream, whatever the request named: it is file 0.
        m_current = m_numbers.size();
        Deliver(0);
        return;
    }
    // File indexes count from 0: with one of two files finished, the text says "after 1 of 2
    // files" and names file 1.
    Violate("the data ended after " + Num(m_current) + " of " + Num(m_numbers.size()) +
            " files, without the last packet of file " + Num(m_current) + " or \"QUIT\"");
    m_state = State::kBroken;
    m_file.clear();
}

}  // namespace sim
