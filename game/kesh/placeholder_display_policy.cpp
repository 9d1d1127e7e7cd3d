// PLACEHOLDER until the widescreen display policy lands: the picture is the
// console's own 256 columns and widescreen is never active.
extern "C" {
int KeshDisplay_IsWidescreenActive(void) { return 0; }
int KeshDisplay_GetCurrentFrameWidth(void) { return 256; }
}
