// CRowDeflate: a deflate compressor made for raster rows of a few kilobytes.
//
// What it produces
//   Compress() turns a buffer into one complete zlib stream (RFC 1950: the header 78 01,
//   deflate blocks of RFC 1951, the Adler-32 of the input, big-endian). Any inflater
//   (zlib's inflate and uncompress, libdeflate) gives back exactly the input. The streams
//   are not byte for byte those of zlib or libdeflate.
//
// How
//   Every position's four bytes are hashed into a table of one candidate (the last earlier
//   position of that hash) per bucket, sized to the input (about one bucket per two bytes, at
//   most 16 Ki buckets of 16 bits: clearing it per call costs little and it stays in the
//   first-level cache). The parse is greedy: a position whose candidate agrees in at least
//   four bytes starts a match (up to 258 bytes), else it is a literal; the scan and the parse
//   are free of branches on the data, whose matches are as good as random. The input is cut
//   into blocks of about 32 KiB; every block gets the smallest of a dynamic Huffman block
//   (codes built for the block, at most 15 bits), a fixed Huffman block and a stored block,
//   so a stream never exceeds Bound(). Distances never exceed 32768 (the window the header
//   names).
//
// Limits
//   Inputs of up to 4 GiB - 64 KiB. The compression is about that of zlib's fastest level
//   (photograph-like plane rows: within a percent of it); a row of one repeated byte takes
//   about 2 bits per 258 bytes.
//
// Threads and memory
//   An object holds its tables (about 290 KiB, allocated by the constructor, which throws
//   std::bad_alloc when they cannot be) and is used by one thread at a time; objects are
//   independent of each other. Compress() allocates nothing.
#pragma once

#include <cstdint>
#include <vector>

class CRowDeflate {
  public:
    CRowDeflate();

    // The most bytes the stream of in_nLength input bytes can take.
    static uint64_t Bound(uint64_t in_nLength);

    // Compresses in_nLength bytes at in_pSource into out_pDest, which holds io_nLength
    // bytes; io_nLength := the stream's length. False (io_nLength unchanged, out_pDest
    // partly written) when the stream does not fit or the input is too long. Never writes
    // beyond io_nLength bytes.
    bool Compress(const uint8_t* in_pSource, uint64_t in_nLength, uint8_t* out_pDest,
                  uint64_t& io_nLength);

  private:
    std::vector<uint16_t> m_hash;
    std::vector<uint8_t> m_steps;       // per position of a block: the match found there
    std::vector<uint16_t> m_distances;  // and its distance
    std::vector<uint32_t> m_tokens;     // the block's literals and matches
    std::vector<uint8_t> m_scratch;     // a block's output when the destination has no slack
};
