/*
 * Prints one fixed greeting line to standard output and exits with status 0.
 */
#include <stdio.h>

int main(void) {
  printf("hello from the sample tree\n");
  return 0;
}
