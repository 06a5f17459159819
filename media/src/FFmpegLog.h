// FFmpeg's own messages (a decoder's complaints about a damaged or lossy stream, its notes) as
// lines of the process's one log (TidewellLog.h) under the tag "ffmpeg", so that the log's level
// covers them as it covers every module: left alone, FFmpeg writes them to standard error itself,
// whatever the level.
#pragma once

// FFmpeg has one log callback per process: the program routes it once at start, after starting
// its log. Calling it again changes nothing. FFmpeg's own threshold is raised to its verbose
// level, so that the one log's level alone decides what is written.
void RouteFFmpegLog();

// The level (QNTR::Log::k*) of a message of FFmpeg's level avLevel (AV_LOG_*): panic, fatal and
// error are failures, a warning is a notice, information an event and verbose notes are info;
// 0 for the levels that are dropped (quiet, debug and trace: the codecs' inner workings).
int ffmpegMessageLevel(int avLevel);
