/*
 * Hosted entry: main hands arguments and environment to programMain unchanged.
 */
#include "Start.h"

int main(int argc, char **argv, char **envp)
{
    return programMain(argc, argv, envp);
}
