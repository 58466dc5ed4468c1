/* words.c as the Ninja build test changes it into an object that Tolvar refuses: a constant placed
   in the .debug$S section that clang also writes its CodeView symbols into, and code that takes
   its address, whose relocation would refer to a removed section. */

#pragma section(".debug$S", read)
__declspec(allocate(".debug$S")) const int word_bias = 1;

const char *const words[3] = {"debug", "symbols", "stripped"};

const int *word_bias_address(void)
{
    return &word_bias;
}

int word_length(const char *word)
{
    int n = 0;
    while (word[n] != 0)
        n++;
    return n;
}
