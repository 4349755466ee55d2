/*
 * Holds the one set of thresholds that all callers share by reference.
 */
#include "kelvo/parallel_work.h"

parallel_work_thresholds &parallel_work(void)
{
    static parallel_work_thresholds thresholds;
    return thresholds;
}
