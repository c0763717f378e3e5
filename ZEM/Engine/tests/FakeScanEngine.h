/*
 * Stands in for the network during scan-thread tests. FakeSite holds a canned answer per address
 * and a log of every scan request. Factory hands out a factory whose engines all point back at
 * that one site. Each FakeScanEngine::mintScanDevice records its call under the site's lock, runs
 * the onScan hook, then answers from the map. So answers and onScan are filled in before scans
 * start, while Calls and Addresses may be read at any time.
 */
#pragma once

#include <pthread.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZEM/Engine/cycle/IScanThreadEngine.h"

// A site of fake addresses shared by the engines of every scan thread. Unknown addresses answer "no SNMP
// agent"; the engines record what they were asked.
class FakeSite {
  public:
    // devices and subnetMask reach the caller only when result is SCANENGINE_SCANNED, while
    // errorText becomes the engine's error text whatever the result.
    struct Answer {
        ScanEngineResult result = SCANENGINE_SCANNED;
        std::string errorText;
        std::string subnetMask;
        std::vector<CKRLuaScannedDevice> devices;
    };

    // A printer at the address with a key and MAC address of its own.
    void AddPrinter(const std::string& address, const std::string& mac) {
        // Assigning into the map replaces any earlier answer for the same address.
        Answer answer;
        CKRLuaScannedDevice device;
        device.IPAddress = address;
        device.MACAddress = mac;
        device.PrinterKey = mac;
        device.Name = "Printer at " + address;
        device.Vendor = "Acme";
        device.SNMPVersion = 2;
        device.Community = "public";
        device.LifeCount = 1234;
        answer.devices.push_back(device);
        answers[address] = answer;
    }

    struct Call {
        std::string address;
        CKRLuaScanConfig config;
        std::thread::id thread;
        std::string threadName;
    };
    // A copy taken under the lock, so a test can read it while scan threads still append.
    std::vector<Call> Calls() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mCalls;
    }
    std::vector<std::string> Addresses() const {
        std::vector<std::string> addresses;
        for (const Call& call : Calls()) {
            addresses.push_back(call.address);
        }
        return addresses;
    }

    ScanThreadEngineFactory Factory();

    std::map<std::string, Answer> answers;  // set up before the run
    // Runs inside each scan, with the progress callback's answer: true asks to stop.
    std::function<void(const std::string& address, const std::function<bool()>& progress)> onScan;

  private:
    // The engine appends to mCalls directly, holding mLock while it does.
    friend class FakeScanEngine;
    mutable std::mutex mLock;
    std::vector<Call> mCalls;
};

class FakeScanEngine : public IScanThreadEngine {
  public:
    FakeScanEngine(FakeSite& site, ScanEngineProgressCallback progress, void* userData)
        : mSite(site), mProgress(progress), mpUserData(userData) {}

    ScanEngineResult mintScanDevice(const std::string& address, CKRLuaScannedDevices& devices,
                                    const CKRLuaScanConfig& config) override {
        {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            std::lock_guard<std::mutex> guard(mSite.mLock);
            mSite.mCalls.push_back({address, config, std::this_thread::get_id(), name});
        }
        if (mSite.onScan) {
            // The lambda holds references to this engine and to address, so it is valid only
            // during the onScan call; it reports 50 as the progress value.
            mSite.onScan(address, [&] { return mProgress(address.c_str(), 50, mpUserData); });
        }
        auto found = mSite.answers.find(address);
        // An address with no answer gets the same result and text as a device without SNMP.
        if (found == mSite.answers.end()) {
            mstrError = "This device does not support SNMP.";
            return SCANENGINE_NO_SNMP;
        }
        mstrError = found->second.errorText;
        if (found->second.result == SCANENGINE_SCANNED) {
            devices.IPAddress = address;
            devices.SubnetMask = found->second.subnetMask;
            for (const CKRLuaScannedDevice& device : found->second.devices) {
                // Devices are appended to the caller's collection, which is not cleared first.
                devices.Devices.push_back(device);
            }
        }
        return found->second.result;
    }
    std::string GetErrorText() const override { return mstrError; }

  private:
    FakeSite& mSite;
    ScanEngineProgressCallback mProgress;
    void* mpUserData;
    std::string mstrError;
};

// The log callback and trailing int are ignored; the captured this means the site must outlive the
// factory and every engine it makes.
inline ScanThreadEngineFactory FakeSite::Factory() {
    return [this](ScanEngineProgressCallback progress, ScanEngineLogCallback, void* userData, int) {
        return std::make_unique<FakeScanEngine>(*this, progress, userData);
    };
}
