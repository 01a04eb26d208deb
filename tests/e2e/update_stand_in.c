/* Stands in for the program an update starts (the installed /usr/bin/quillet, or the replaced
 * AppImage): appends its path and arguments to the file named by QUILLET_E2E_STARTED_LOG, one
 * line per start, and ends. Bytes appended after the executable (to make a large update) do not
 * change what it does. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
  const char* log = getenv("QUILLET_E2E_STARTED_LOG");
  if (!log) return 2;
  FILE* out = fopen(log, "a");
  if (!out) return 1;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  fprintf(out, "%lld.%09ld", (long long)now.tv_sec, now.tv_nsec);
  for (int i = 0; i < argc; ++i) fprintf(out, " %s", argv[i]);
  fputc('\n', out);
  return fclose(out) == 0 ? 0 : 1;
}
