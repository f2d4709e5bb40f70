/*
 * Interprets a small subset of 16-bit x86 code to learn which words a relocator would patch and
 * how it hands over to the program. Run repeats Step, which fetches at CS:IP and lets Execute pick
 * a handler; the handlers share the registers, CF and ZF, and a stack kept apart from memory. The
 * image counts as loaded at segment 0, so a patch would add zero: it is recorded and memory stays
 * as it is. A far return ends the run; an instruction outside the subset gives nothing, and the
 * relocations gathered so far are dropped.
 */
#include "scout/unpack/relocator_run.h"

#include <array>

namespace scout::unpack {
namespace {

// More than a loop over 0xFFFF entries takes.
constexpr std::uint32_t kMaxSteps = 1U << 21;
// Words on the stack: a relocator pushes a few.
constexpr std::size_t kMaxStack = 64;
// The segment of the PSP when the program is loaded at segment 0.
constexpr std::uint16_t kPsp = 0xFFF0;

// Both enums follow the x86 encoding, so register fields of opcodes and ModRM bytes index reg_ and
// seg_ directly.
enum Reg : unsigned { kAx, kCx, kDx, kBx, kSp, kBp, kSi, kDi };
enum Seg : unsigned { kEs, kCs, kSs, kDs };

// A handler fails by returning false; Push and Alu, which cannot, clear ok_ instead, and Step
// checks both.
class Machine {
 public:
  Machine(std::span<const std::uint8_t> memory, std::uint16_t cs, std::uint16_t ip)
      : memory_(memory), ip_(ip) {
    // DS and ES start at the PSP, 0x10 paragraphs below the image: adding 0x10 to 0xFFF0 wraps to
    // segment 0.
    seg_ = {kPsp, cs, 0, kPsp};
  }

  std::optional<RelocatorEnd> Run() {
    // The bound stops code that loops for ever: 2097152 steps leave about 32 instructions for each
    // of 0xFFFF entries.
    for (std::uint32_t step = 0; step < kMaxSteps; ++step) {
      if (!Step()) return std::nullopt;
      if (done_) return end_;
    }
    return std::nullopt;
  }

 private:
  bool Read(std::uint16_t seg, std::uint16_t off, std::uint8_t& b) const {
    // Addresses wrap at 1 MiB as on the 8086, which makes the PSP segment work: 0xFFF0:0x0100 is
    // 0x100000, masked to byte 0 of the image.
    const std::size_t at = (std::size_t{seg} * 16 + off) & 0xFFFFF;
    if (at >= memory_.size()) return false;
    b = memory_[at];
    return true;
  }
  bool Fetch(std::uint8_t& b) { return Read(seg_[kCs], ip_++, b); }
  bool Fetch16(std::uint16_t& w) {
    std::uint8_t lo = 0, hi = 0;
    if (!Fetch(lo) || !Fetch(hi)) return false;
    w = static_cast<std::uint16_t>(lo | hi << 8);
    return true;
  }
  std::uint8_t Reg8(unsigned r) const {
    // 0 to 3 are AL, CL, DL, BL; 4 to 7 are the high halves of the same four registers.
    return static_cast<std::uint8_t>(r < 4 ? reg_[r] : reg_[r - 4] >> 8);
  }
  void SetReg8(unsigned r, std::uint8_t v) {
    std::uint16_t& w = reg_[r & 3];
    w = r < 4 ? static_cast<std::uint16_t>((w & 0xFF00) | v)
              : static_cast<std::uint16_t>((w & 0x00FF) | v << 8);
  }
  // SP does not move on a push or pop, so it holds just what the code itself put there.
  void Push(std::uint16_t v) {
    if (stack_.size() >= kMaxStack) ok_ = false;
    stack_.push_back(v);
  }
  bool Pop(std::uint16_t& v) {
    if (stack_.empty()) return false;
    v = stack_.back();
    stack_.pop_back();
    return true;
  }
  // add (0), sub (5), cmp (7), xor (6) on 16 or 8 bits, with CF and ZF.
  std::uint32_t Alu(unsigned op, std::uint32_t a, std::uint32_t b, std::uint32_t mask) {
    std::uint32_t r = 0;
    switch (op) {
      case 0:
        r = a + b;
        cf_ = r > mask;
        break;
      case 5:
      case 7:
        r = a - b;
        cf_ = a < b;
        break;
      case 6:
        r = a ^ b;
        cf_ = false;
        break;
      default:
        ok_ = false;
    }
    r &= mask;
    zf_ = r == 0;
    // cmp gives back its left operand, so callers can store the result whatever the operation was.
    return op == 7 ? a : r;
  }
  bool Jump(bool taken) {
    std::uint8_t d = 0;
    // The displacement is read even when the jump is not taken, to leave IP at the next
    // instruction; a taken jump counts from there.
    if (!Fetch(d)) return false;
    if (taken) ip_ = static_cast<std::uint16_t>(ip_ + static_cast<std::int8_t>(d));
    return true;
  }

  // One instruction, after any segment prefix: false when it is outside
  // the subset or goes wrong.
  bool Step() {
    std::uint8_t op = 0;
    if (!Fetch(op)) return false;
    unsigned over = kDs;
    if (op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E) {
      // Bits 3 and 4 of the prefix are the segment number: 0x26 gives 0 (ES), 0x2E gives 1 (CS). A
      // second prefix is refused by Execute.
      over = (op >> 3) & 3;
      if (!Fetch(op)) return false;
    }
    return Execute(op, over) && ok_;
  }

  bool Execute(std::uint8_t op, unsigned over) {
    if (op >= 0xB0 && op <= 0xBF) return MoveImmediate(op);
    if (op >= 0x40 && op <= 0x4F) return IncDec(op);
    if ((op >= 0x50 && op <= 0x5F) || op == 0x06 || op == 0x0E || op == 0x16 || op == 0x1E ||
        op == 0x07 || op == 0x17 || op == 0x1F || op == 0x68) {
      return StackOp(op);
    }
    if (op == 0x8C || op == 0x8E || op == 0x8B || op == 0x03 || op == 0x2B || op == 0x33) {
      return RegisterOp(op);
    }
    if (op == 0x81 || op == 0x83 || op == 0x80 || op == 0x3C) return ImmediateOp(op);
    if (op == 0x01) return Patch(over);
    if (op == 0xAC || op == 0xAD) return Load(op, over);
    if ((op >= 0x72 && op <= 0x77) || op == 0xEB || op == 0xE2) return Branch(op);
    if (op == 0xCB) return FarReturn();
    return op == 0x90 || op == 0xFA || op == 0xFB || op == 0xFC;  // nop, cli, sti, cld
  }

  // mov r16,imm16; mov r8,imm8
  bool MoveImmediate(std::uint8_t op) {
    if (op >= 0xB8) {
      std::uint16_t w = 0;
      if (!Fetch16(w)) return false;
      reg_[op - 0xB8] = w;
      return true;
    }
    std::uint8_t m = 0;
    if (!Fetch(m)) return false;
    SetReg8(op - 0xB0, m);
    return true;
  }

  // inc, dec (CF kept)
  bool IncDec(std::uint8_t op) {
    std::uint16_t& r = reg_[op & 7];
    r = static_cast<std::uint16_t>(op < 0x48 ? r + 1 : r - 1);
    zf_ = r == 0;
    return true;
  }

  // push and pop of registers and segments, push imm16
  bool StackOp(std::uint8_t op) {
    if (op >= 0x50 && op <= 0x57) {
      Push(reg_[op - 0x50]);
    } else if (op >= 0x58 && op <= 0x5F) {
      return Pop(reg_[op - 0x58]);
    } else if (op == 0x07 || op == 0x17 || op == 0x1F) {
      return Pop(seg_[op >> 3]);
    } else if (op == 0x68) {
      std::uint16_t w = 0;
      if (!Fetch16(w)) return false;
      Push(w);
    } else {
      Push(seg_[op >> 3]);
    }
    return true;
  }

  // mov to and from segment registers, mov, add, sub, xor: registers only
  bool RegisterOp(std::uint8_t op) {
    std::uint8_t m = 0;
    // A ModRM byte below 0xC0 names a memory operand, which is outside the subset.
    if (!Fetch(m) || m < 0xC0) return false;
    const unsigned r = (m >> 3) & 7, rm = m & 7;
    if (op == 0x8C) {
      if (r > 3) return false;
      reg_[rm] = seg_[r];
    } else if (op == 0x8E) {
      if (r > 3 || r == kCs) return false;
      seg_[r] = reg_[rm];
    } else if (op == 0x8B) {
      reg_[r] = reg_[rm];
    } else {
      const unsigned alu = op == 0x03 ? 0 : op == 0x2B ? 5 : 6;
      reg_[r] = static_cast<std::uint16_t>(Alu(alu, reg_[r], reg_[rm], 0xFFFF));
    }
    return true;
  }

  // The ALU on a register and an immediate: 16 bits (81, 83 sign
  // extended), 8 bits (80), cmp al (3C).
  bool ImmediateOp(std::uint8_t op) {
    std::uint8_t m = 0;
    if (op == 0x3C) {
      if (!Fetch(m)) return false;
      Alu(7, Reg8(0), m, 0xFF);
      return true;
    }
    std::uint8_t b = 0;
    if (!Fetch(m) || m < 0xC0) return false;
    if (op == 0x80) {
      if (!Fetch(b)) return false;
      SetReg8(m & 7, static_cast<std::uint8_t>(Alu((m >> 3) & 7, Reg8(m & 7), b, 0xFF)));
      return true;
    }
    std::uint16_t w = 0;
    if (op == 0x81) {
      if (!Fetch16(w)) return false;
    } else {
      if (!Fetch(b)) return false;
      // Sign extension lets a byte step backwards: 0xF0 becomes 0xFFF0, which adds as -16.
      w = static_cast<std::uint16_t>(static_cast<std::int8_t>(b));
    }
    std::uint16_t& r = reg_[m & 7];
    r = static_cast<std::uint16_t>(Alu((m >> 3) & 7, r, w, 0xFFFF));
    return true;
  }

  // add [di],dx: the patch
  bool Patch(unsigned over) {
    std::uint8_t m = 0;
    if (!Fetch(m) || m != 0x15) return false;
    // DX must hold the load segment, here 0. Any other value would change the word, and since
    // memory is read-only here, later reads would miss it.
    if (reg_[kDx] != 0 || end_.relocations.size() >= 0xFFFF) return false;
    end_.relocations.push_back({seg_[over], reg_[kDi]});
    return true;
  }

  // lodsb, lodsw
  bool Load(std::uint8_t op, unsigned over) {
    std::uint8_t lo = 0, hi = 0;
    // SI goes upwards, as std is not in the subset, and wraps within its segment.
    if (!Read(seg_[over], reg_[kSi]++, lo)) return false;
    if (op == 0xAD && !Read(seg_[over], reg_[kSi]++, hi)) return false;
    if (op == 0xAC) {
      SetReg8(0, lo);
    } else {
      reg_[kAx] = static_cast<std::uint16_t>(lo | hi << 8);
    }
    return true;
  }

  // jc, jnc, jz, jnz, jbe, ja, jmp short, loop
  bool Branch(std::uint8_t op) {
    if (op == 0xE2) {
      // CX drops before the test and the flags stay as they were; starting from 0 it wraps to
      // 0xFFFF and loops on.
      --reg_[kCx];
      return Jump(reg_[kCx] != 0);
    }
    const bool taken = op == 0x72   ? cf_
                       : op == 0x73 ? !cf_
                       : op == 0x74 ? zf_
                       : op == 0x75 ? !zf_
                       : op == 0x76 ? (cf_ || zf_)
                       : op == 0x77 ? !(cf_ || zf_)
                                    : true;
    return Jump(taken);
  }

  // retf: the program's entry
  bool FarReturn() {
    // IP lies on top, so the relocator must have pushed CS first. SS and SP are taken as they
    // stand at this moment.
    if (!Pop(end_.ip) || !Pop(end_.cs)) return false;
    end_.ss = seg_[kSs];
    end_.sp = reg_[kSp];
    done_ = true;
    return true;
  }

  // Not owned: the bytes must outlive the run.
  std::span<const std::uint8_t> memory_;
  std::array<std::uint16_t, 8> reg_{};
  std::array<std::uint16_t, 4> seg_{};
  std::uint16_t ip_;
  std::vector<std::uint16_t> stack_;
  bool cf_ = false, zf_ = false, ok_ = true, done_ = false;
  RelocatorEnd end_;
};

}  // namespace

// The start address is relative to an image at segment 0, and so are the segments in the answer.
std::optional<RelocatorEnd> RunRelocator(std::span<const std::uint8_t> memory, std::uint16_t cs,
                                         std::uint16_t ip) {
  return Machine(memory, cs, ip).Run();
}

}  // namespace scout::unpack
