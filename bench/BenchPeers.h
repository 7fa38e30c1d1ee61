#pragma once

#include <string>
#include <utility>
#include <vector>

/** Pairs of benchmark families (subject, peer): after the run, every subject/arg is printed with
    the time of peer/arg measured in the same run and their ratio. Goals are stated as ratios,
    because absolute times on a shared 2-core machine mean little. */
struct BenchPeer
{
    std::string subject, peer;
    double goal; // the ratio the subject must stay at or below; 0 when there is none
};

std::vector<BenchPeer>& benchPeers();

struct RegisterBenchPeer
{
    RegisterBenchPeer(std::string subject, std::string peer, double goal)
    {
        benchPeers().push_back({std::move(subject), std::move(peer), goal});
    }
};
