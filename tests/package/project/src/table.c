/* A member of the static library of the package test, with data that a relocation refers to. */

static const int table[8] = {1, 1, 2, 3, 5, 8, 13, 21};

int table_sum(int k)
{
    int i, total = 0;
    for (i = 0; i < 8; i++)
        total += table[i] * k;
    return total;
}
