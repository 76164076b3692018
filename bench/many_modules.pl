#!/usr/bin/perl
# The benchmark's "many modules" program: it loads a broad set of core
# modules, extension (XS) modules among them, and reports how many module
# files and extension libraries it has loaded. Packed by quib, it shows what
# start-up costs when a program needs far more than skysteer does.
use strict;
use warnings;
use Archive::Tar ();
use Attribute::Handlers ();
use B ();
use Benchmark ();
use Compress::Zlib ();
use Data::Dumper ();
use Digest::MD5 ();
use Digest::SHA ();
use Encode ();
use Fcntl ();
use File::Copy ();
use File::Find ();
use File::Glob ();
use File::Path ();
use File::Temp ();
use Getopt::Long ();
use Hash::Util ();
use I18N::Langinfo ();
use IO::Compress::Gzip ();
use IO::Select ();
use IO::Socket::INET ();
use IPC::Open3 ();
use JSON::PP ();
use List::Util ();
use Math::BigInt ();
use Memoize ();
use MIME::Base64 ();
use Module::Load ();
use Pod::Usage ();
use POSIX ();
use Safe ();
use Socket ();
use Storable ();
use Sys::Hostname ();
use Term::ANSIColor ();
use Text::Balanced ();
use Text::ParseWords ();
use Text::Wrap ();
use Tie::File ();
use Time::HiRes ();
use Time::Local ();
use Time::Piece ();
use Unicode::Normalize ();

my $modules = grep { /\.pm\z/ } keys %INC;
my $libraries = @DynaLoader::dl_shared_objects;
print "$modules modules, $libraries extension libraries\n";
