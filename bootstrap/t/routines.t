#!/usr/bin/perl
# The small routines later steps build on: outs (progress messages), init_inc
# (the interpreter's library directories) and the exit convention.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Config ();
use TukTest qw(scratch_dir slurp);
use BootTest qw(load_tuk_library run_bootstrap);

load_tuk_library();
my $scratch = scratch_dir();

subtest 'outs: one line, arguments joined by spaces, unless quiet' => sub {
    my $r = run_bootstrap(library => 1, run => <<'PERL');
__tuk_pl::outs('Unpacking file', '"a/b.pm"...');
$__tuk_pl::quiet = 1;
__tuk_pl::outs('hidden');
PERL
    is $r->{out}, qq{Unpacking file "a/b.pm"...\n}, 'standard output';
    is $r->{status}, 0, 'ran';
};

subtest 'outs writes to the log handle when one is set' => sub {
    my $log = "$scratch/log";
    my $r = run_bootstrap(library => 1, env => { LOG => $log }, run => <<'PERL');
open $__tuk_pl::logfh, '>', $ENV{LOG} or die;
__tuk_pl::outs('to', 'the log');
close $__tuk_pl::logfh;
PERL
    is $r->{out}, '', 'nothing on standard output';
    is slurp($log), "to the log\n", 'the log';
};

subtest 'init_inc appends the configured library directories in order' => sub {
    local @INC = ('first');
    __tuk_pl::init_inc();
    my @expect = grep { defined } map { $Config::Config{$_} }
        qw(archlibexp privlibexp sitearchexp sitelibexp vendorarchexp vendorlibexp);
    is_deeply \@INC, ['first', @expect], '@INC';
};

subtest 'exit convention' => sub {
    my @rows = (
        ["_TK_EXIT_(3) at -e line 1.\n", 3, ''],
        ["_TK_EXIT_(0)\n", 0, ''],
        ["_TK_EXIT_(x)\n", 255, "_TK_EXIT_(x)\n"],
        ["plain error\n", 255, "plain error\n"],
        ['', 9, ''],
    );
    for my $row (@rows) {
        my ($error, $status, $err) = @$row;
        my $r = run_bootstrap(library => 1, env => { E => $error },
                              run => '$! = 0; __tuk_pl::_exit_or_raise($ENV{E}); exit 9;');
        is $r->{status}, $status, "\"$error\": status";
        is $r->{err}, $err, "\"$error\": message";
    }
};

done_testing;
