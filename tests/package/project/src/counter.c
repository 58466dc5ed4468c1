/* A member of the static library of the package test. */

static int counter = 3;

int count_up(int n)
{
    int i;
    for (i = 0; i < n; i++)
        counter += i;
    return counter;
}
