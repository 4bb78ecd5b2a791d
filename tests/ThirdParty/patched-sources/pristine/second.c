/* Returns a string literal that stays valid for the whole run of the program. */
const char *second(void)
{
    return "second pristine";
}
