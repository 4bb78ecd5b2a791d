/* Returns a string literal with static storage, so callers must not free it. */
const char *first(void)
{
    return "first pristine";
}
