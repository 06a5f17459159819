#include "FisheyeLensTables.h"

#include "FisheyeLib.h"

std::shared_ptr<const FisheyeLensRows> FisheyeLens_Table(int) { return std::make_shared<FisheyeLensRows>(); }
bool FisheyeLens_HasTable(int number) { return number == 0; }
int FisheyeLens_LoadTable(int, std::span<const _FisheyeLensSegment>) { return kFisheyeErrorInvalidArgument; }
std::shared_ptr<const FisheyeInverseLens> FisheyeLens_Inverse(int) { return nullptr; }
int FisheyeLens_LoadInverse(int, std::span<const double>, double) { return kFisheyeErrorInvalidArgument; }
void FisheyeLens_ResetLoaded() {}
double FisheyeLens_Factor(const FisheyeLensRows&, double, bool) { return 1.0; }
void FisheyeLens_SetLogSink(std::function<void(const std::string&)>) {}
