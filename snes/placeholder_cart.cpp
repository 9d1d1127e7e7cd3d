// Placeholder for the cartridge until its own code lands: an empty cartridge
// (no ROM, no battery RAM, no coprocessor) whose space reads 0 and drops writes.
#include <stdlib.h>

#include "snes/cart.h"
#include "snes/snes.h"

extern "C" {

Cart* cart_init(Snes* snes) {
  Cart* cart = (Cart*)calloc(1, sizeof(Cart));
  if (!cart) return nullptr;
  cart->snes = snes;
  cart->masterClockSource = snes ? &snes->masterClock : nullptr;
  return cart;
}

void cart_free(Cart* cart) {
  if (!cart) return;
  free(cart->rom);
  free(cart->ram);
  free(cart);
}

void cart_reset(Cart*) {}

void cart_saveload(Cart* cart, SaveLoadInfo* sli) {
  if (cart && cart->ram && cart->ramSize) sli_transfer(sli, cart->ram, cart->ramSize);
}

uint8_t cart_read(Cart*, uint8_t, uint16_t) { return 0; }
void cart_write(Cart*, uint8_t, uint16_t, uint8_t) {}

}  // extern "C"
