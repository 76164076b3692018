#!/usr/bin/perl
# Round trip without Perl: tukl writes a packed executable from a small
# library archive whose program uses XS modules (POSIX, Socket,
# List::Util), and it runs in a root that holds nothing but glibc. Inside
# that root tukl itself runs a script, runs an archive's main.pl, writes a
# packed executable that runs, and builds a distribution archive.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../../packed/t/lib";
use Test::More;
use Archive::Zip qw(:ERROR_CODES);
use Config;
use File::Path qw(make_path);
use Digest::SHA qw(sha1_hex);
use TukTest qw(scratch_dir slurp spit);
use PackFixture qw(write_zip parse_report);
use PackedApp qw(app_members);
use BareRoot qw(bare_root_unavailable make_bare_root run_in_root no_perl_in_root copy_into_root);
use WriterTest qw(tukl_path run_tukl packed_layout);

plan skip_all => 'build/bin/tukl is not built' unless -x tukl_path();
if (my $reason = bare_root_unavailable()) { plan skip_all => $reason }

my $root = make_bare_root(scratch_dir());
my $outside = scratch_dir();
write_zip("$root/app.tuk", app_members());
copy_into_root($root, tukl_path(), 'tukl');

my $made = run_tukl(['-q', '-B', "-O$root/app", "$root/app.tuk"], tmpdir => $outside);
is $made->{status}, 0, 'tukl writes the packed executable' or diag $made->{err};

no_perl_in_root($root);

sub in_root { return run_in_root($root, [@_]) }

my @xs_words = ('use=POSIX,Socket,List::Util,Probe::Greeting', 'check-xs');

# The probe's answers when its XS modules work.
sub check_xs_run {
    my ($r, $what) = @_;
    is $r->{status}, 0, "$what: runs" or diag $r->{err};
    my $report = parse_report($r->{out});
    is_deeply [ map { $report->{$_}[0] } qw(posix_floor socket_aton list_sum) ], [2, '7f000001', 6],
        "$what: POSIX, Socket and List::Util work";
    is $report->{end}[0], 1, "$what: the program ran to its end";
}

check_xs_run(in_root('/app', @xs_words), 'the packed executable written outside');

subtest 'tukl without Perl' => sub {
    spit("$root/hello.pl", q{use File::Spec; print "hello @ARGV from ", File::Spec->catfile('a', 'b'), "\n";});
    my $r = in_root('/tukl', '/hello.pl', 'x', 'y z');
    is $r->{out}, "hello x y z from a/b\n", 'tukl script.pl args runs a script' or diag $r->{err};

    check_xs_run(in_root('/tukl', '/app.tuk', @xs_words), "tukl app.tuk args runs the archive's main.pl");

    $r = in_root('/tukl', '-q', '-B', '-O/app2', '/app.tuk');
    is $r->{status}, 0, 'tukl -B -Oout app.tuk writes' or diag $r->{err};
    check_xs_run(in_root('/app2', @xs_words), 'what tukl wrote without Perl');
    my $app2 = slurp("$root/app2");
    is packed_layout("$root/app2")->{cache_name}, sha1_hex(substr($app2, 0, -58)),
        'its cache name is the SHA-1 digest: Digest::SHA came along';

    make_path("$root/dist/blib/lib/Probe");
    spit("$root/dist/blib/lib/Probe/Dist.pm", "package Probe::Dist; 1;\n");
    spit("$root/dist/META.yml", "name: Probe::Dist\nversion: 0.02\n");
    $r = in_root('/tukl', '-p', '/dist');
    is $r->{status}, 0, 'tukl -p builds a distribution' or diag $r->{err};
    my $zip = Archive::Zip->new;
    is $zip->read("$root/Probe-Dist-0.02-$Config{archname}-$Config{version}.tuk"), AZ_OK,
        'a readable archive, in the directory tukl started in';
};

done_testing;
