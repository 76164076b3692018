#!/usr/bin/perl
# The dist commands -i and -u of the real tukl: distributions installed
# below PERL_INSTALL_ROOT and removed again, given as words, found in the
# current directory, or fetched from an address. The installer
# (ExtUtils::Install) and the web client (LWP) are the machine's: tukl finds
# them in the interpreter's configured library directories.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/..", "$FindBin::Bin/lib";
use Test::More;
use Config;
use File::Spec;
use TukTest qw(run_program scratch_dir);
use TukDistFixture qw(write_pure_dist write_xs_dist built_tuk packlist_of serve_file run_tukl tukl_unavailable);

if (my $reason = tukl_unavailable()) { plan skip_all => $reason }

my $scratch = scratch_dir();
my $tmpdir = "$scratch/tmp";
mkdir $tmpdir or die;
my $pure = built_tuk(\&write_pure_dist, "$scratch/pure");
my $xs = built_tuk(\&write_xs_dist, "$scratch/xs");

# What each archive installs, as paths below the installation root.
my %installs = (
    pure => [ "$Config{installsitelib}/Foo/Bar.pm", "$Config{installsitescript}/foo-bar",
              "$Config{installsiteman1dir}/foo-bar.1p", "$Config{installsiteman3dir}/Foo::Bar.3pm" ],
    xs   => [ "$Config{installsitearch}/Foo/XS.pm", "$Config{installsitearch}/auto/Foo/XS/XS.$Config{dlext}" ],
);
my %packlist = (pure => 'Foo/Bar', xs => 'Foo/XS');

sub tukl_in_root {
    my ($root, @args) = @_;
    my %opt = @args && ref $args[-1] eq 'HASH' ? %{ pop @args } : ();
    return run_tukl(\@args, tmpdir => $tmpdir, env => { PERL_INSTALL_ROOT => $root }, %opt);
}

subtest 'tukl -i and -u, one word each' => sub {
    my $root = "$scratch/root1";
    my $r = tukl_in_root($root, '-i', $pure, $xs);
    is($r->{status}, 0, 'installs') or diag($r->{err});
    like($r->{out}, qr/^Installing \Q$root$installs{pure}[0]\E$/m, "the installer's messages");
    for my $dist (sort keys %installs) {
        my @files = map { "$root$_" } @{ $installs{$dist} };
        ok(-f $_, "$dist: installed $_") for @files;
        is_deeply(packlist_of($root, $packlist{$dist}), [ sort @files ], "$dist: the packing list names them");
        ok(!-e $installs{$dist}[0], "$dist: nothing outside the installation root");
    }
    my $run = run_program([ $^X, "-I$root$Config{installsitelib}", "-I$root$Config{installsitearch}", '-MFoo::XS',
                            "$root$installs{pure}[1]" ]);
    is($run->{out}, "hello from Foo::Bar\n", 'the installed script runs with the installed modules') or diag($run->{err});

    $r = tukl_in_root($root, '-u', $pure, $xs);
    is($r->{status}, 0, 'uninstalls') or diag($r->{err});
    for my $dist (sort keys %installs) {
        ok(!-e "$root$_", "$dist: removed $root$_") for @{ $installs{$dist} };
        is(packlist_of($root, $packlist{$dist}), undef, "$dist: the packing list is gone");
    }
};

subtest 'no word: the archive in the current directory' => sub {
    my $root = "$scratch/root2";
    my $file = "$root$installs{pure}[0]";
    my $r = tukl_in_root($root, '-i', { cwd => "$scratch/pure" });
    ok(-f $file, 'tukl -i installs it') or diag($r->{err});
    $r = tukl_in_root($root, '-u', { cwd => "$scratch/pure" });
    ok(!-e $file, 'tukl -u removes it') or diag($r->{err});
};

subtest 'an archive given by address' => sub {
    my $root = "$scratch/root3";
    my ($port, $pid) = serve_file($pure, 2);
    my $name = (File::Spec->splitpath($pure))[2];
    my $r = tukl_in_root($root, '-i', "http://127.0.0.1:$port/dist/$name");
    is($r->{status}, 0, 'runs') or diag($r->{err});
    ok(-f "$root$installs{pure}[0]", 'fetched and installed');
    $r = tukl_in_root($root, '-i', "http://127.0.0.1:$port/dist/Nothing-1.tuk");
    isnt($r->{status}, 0, 'a missing address stops tukl');
    like($r->{err}, qr{^Cannot fetch 'http://127\.0\.0\.1:\d+/dist/Nothing-1\.tuk': 404}, 'with the reason');
    waitpid $pid, 0;
};

done_testing;
