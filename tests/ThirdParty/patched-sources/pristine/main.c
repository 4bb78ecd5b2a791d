/*
 * Prints the texts of first() and second() on one line, in that order, and exits with 0.
 */
#include <stdio.h>

const char *first(void);
const char *second(void);

int main(void)
{
    printf("%s %s\n", first(), second());
    return 0;
}
