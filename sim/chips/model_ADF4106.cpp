/*
 * Adds the dual-modulus counter fields to the shared latch decoding. The loop frequency is
 * reference / R x (B x P + A).
 */
#include "sim/chips/model_ADF4106.h"

unsigned ADF4106Model::A() const { return (nLatch() >> 2) & 0x3F; }
unsigned ADF4106Model::B() const { return (nLatch() >> 8) & 0x1FFF; }
// The two bits select 8 shifted left 0-3 times. For example, code 2 gives P = 32, and B = 100 with
// A = 5 then gives N = 3205.
unsigned ADF4106Model::prescaler() const { return 8u << ((funcLatch() >> 22) & 3); }
unsigned ADF4106Model::N() const { return B() * prescaler() + A(); }

double ADF4106Model::pfd(double fRef) const {
  const unsigned r = R();
  return r == 0 ? 0.0 : fRef / r;
}

double ADF4106Model::lockedFrequency(double fRef) const { return pfd(fRef) * N(); }
