#!/usr/bin/perl
# parse_dist_name and the argument normalisation shared by the dist
# operations.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/..";
use Test::More;
use Config;
use Cwd ();
use TukTest qw(scratch_dir spit);
use TUK::Dist qw(parse_dist_name);

my $SUFFIX = "$Config{archname}-$Config{version}.tuk";

subtest 'parse_dist_name' => sub {
    my @cases = (
        [ 'Foo-Bar-0.01-MSWin32-x86-multi-thread-5.24.1.tuk' => 'Foo-Bar', '0.01', 'MSWin32-x86-multi-thread', '5.24.1' ],
        [ 'Foo-1.2'                                     => 'Foo', '1.2' ],
        [ "Foo-Bar-0.01-$SUFFIX"                        => 'Foo-Bar', '0.01', $Config{archname}, $Config{version} ],
        [ '/some/dir/Foo-Bar-0.01-any_arch-any_version.TUK' => 'Foo-Bar', '0.01', 'any_arch', 'any_version' ],
        [ 'Foo-Bar-0.01-i386-linux.tuk'                 => 'Foo-Bar', '0.01', 'i386-linux', undef ],
        [ 'Foo-v1.2.3_4.tar.gz'                         => 'Foo', 'v1.2.3_4' ],
        [ 'Foo-20.tar'                                  => 'Foo', '20' ],
        [ 'Foo-.5'                                      => 'Foo', '.5' ],
        [ 'Foo-1.0-2.0-x86'                             => 'Foo-1.0', '2.0', 'x86', undef ],
        [ 'Net-SSLeay-1.92-x86_64-linux-5.36.0.tuk'     => 'Net-SSLeay', '1.92', 'x86_64-linux', '5.36.0' ],
        [ 'Foo-Bar'                                     => undef, undef ],
        [ '1.0-x86'                                     => undef, undef ],
        [ 'Foo-1.2b.zip'                                => undef, undef ],
    );
    for my $case (@cases) {
        my ($file, @want) = @$case;
        is_deeply([ parse_dist_name($file) ], \@want, $file);
    }
    is_deeply([ parse_dist_name(undef) ], [], 'no file name');
};

subtest 'one word' => sub {
    my @cases = (
        [ 'Foo-Bar-0.01'                       => "Foo-Bar-0.01-$SUFFIX", 'Foo-Bar', 'no extension: the default suffix is added' ],
        [ "Foo-Bar-0.01-$SUFFIX"               => "Foo-Bar-0.01-$SUFFIX", 'Foo-Bar', 'a full name stays' ],
        [ 'dist/Foo-Bar-0.01.zip'              => 'dist/Foo-Bar-0.01.zip', 'Foo-Bar', 'any extension counts' ],
        [ 'http://127.0.0.1/d/Foo-0.3.tuk'     => 'http://127.0.0.1/d/Foo-0.3.tuk', 'Foo', 'an address: the scheme is no name' ],
        [ 'lib/Foo-1.2b.zip'                   => 'lib/Foo-1.2b.zip', 'Foo', 'no version word: last component, trailing version cut' ],
        [ 'Plain.tuk'                          => 'Plain.tuk', 'Plain.tuk', 'no version at all' ],
        [ 'odd.d/Foo'                          => "odd.d/Foo-$SUFFIX", 'Foo', 'a dot in a directory is no extension' ],
    );
    for my $case (@cases) {
        my ($word, $dist, $name, $what) = @$case;
        my %args = TUK::Dist::_args($word);
        is_deeply([ @args{qw(dist name)} ], [ $dist, $name ], $what);
    }
};

subtest 'named arguments' => sub {
    my %args = TUK::Dist::_args(dist => 'Foo-1.0', name => 'Given::Name', prefix => '/r', suffix => 'any.tuk');
    is($args{dist}, 'Foo-1.0-any.tuk', 'a given suffix');
    is($args{name}, 'Given::Name', 'a given name is kept');
    is($args{prefix}, '/r', 'other arguments pass');
    ok(!eval { TUK::Dist::_args(dist => 'a', 'b'); 1 }, 'an odd list is an error');
};

subtest 'no arguments: the first *.tuk here' => sub {
    my $dir = scratch_dir();
    my $home = Cwd::getcwd();
    chdir $dir or die;
    my $error = eval { TUK::Dist::_args(); 1 } ? '' : $@;
    spit("$dir/$_", 'x') for qw(b-1.tuk a-2.tuk c.zip);
    my %args = TUK::Dist::_args();
    chdir $home or die;
    like($error, qr/^No distribution archive given and no \*\.tuk file in the current directory/, 'none there: an error');
    is($args{dist}, 'a-2.tuk', 'in name order');
};

done_testing;
